// Message texts in, canonical texts out: the reading rules of the IPC message
// as one table, plus round trips of values built in code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ipc/data.h"
#include "message_table.h"
#include "test_support/heap_meter.h"

namespace ipc {
namespace {

// A message is an object with a tag t and a content c in either order, or an array of exactly two
// items, name then content. What comes back is the one canonical object form, without c for a
// variant that has no content.
TEST(DataTable, Envelope) {
  check_rows({
      {R"({"t":"Close"})", kSame},
      {R"({"t":"Close","c":null})", R"({"t":"Close"})"},
      {R"({"c":null,"t":"Close"})", R"({"t":"Close"})"},
      {R"(["Close",null])", R"({"t":"Close"})"},
      {R"([ "Close" , null ])", R"({"t":"Close"})"},
      {R"(["Close"])", kRefused},
      {R"([])", kRefused},
      {R"(["Close",null,null])", kRefused},
      {R"(["ClickTime",5])", R"({"t":"ClickTime","c":5})"},
      {R"(["ClickTime"])", kRefused},
      {R"({"t":"Close","c":{}})", kRefused},
      {R"({"t":"Close","c":false})", kRefused},
      {R"({"t":{"Close":null}})", R"({"t":"Close"})"},
      {R"({"t":{"ClickTime":null},"c":7})", R"({"t":"ClickTime","c":7})"},
      {R"({"t":{"Close":1}})", kRefused},
      {R"({"t":{"Close":null,"Empty":null}})", kRefused},
      {R"({"t":{}})", kRefused},
      {R"({"t":["Close"]})", kRefused},
      {R"({"t":"close"})", kRefused},
      {R"({"t":"NoSuchVariant"})", kRefused},
      {R"({"c":1})", kRefused},
      {R"({})", kRefused},
      {R"({"t":"Close","t":"Close"})", kRefused},
      {R"({"t":"ClickTime","c":1,"c":1})", kRefused},
      {R"({"c":1,"t":"ClickTime","c":1})", kRefused},
      {R"({"\u0074":"Close"})", R"({"t":"Close"})"},
      {" \t\r\n{ \"t\" : \"Close\" } \n", R"({"t":"Close"})"},
      {R"({"t":"Close"} x)", kRefused},
      {R"({"t":"Close"}{})", kRefused},
      {R"({"t":"Close",})", kRefused},
      {R"({"t":"Close")", kRefused},
      {"", kRefused},
      {"   ", kRefused},
      {R"("Close")", kRefused},
      {R"(null)", kRefused},
      {R"({"t":"Close","x":[1,{"y":2}],"z":{"t":"bad","t":1}})", R"({"t":"Close"})"},
      {R"({"t":"Options","x":[1,{"y":2}]})", R"({"t":"Options","c":null})"},
      {R"({"x":tru,"t":"Close"})", kRefused},
      {R"({"t":"Close","x":01})", kRefused},
      {R"({"t":"Close","x":1.})", kRefused},
      {R"({"t":"Close","x":"a)", kRefused},
      {"{\"t\":\"Close\",\"x\":\"a\tb\"}", kRefused},  // a raw control character in a string
      {R"({"t":"Close",1:2})", kRefused},
      {R"({1:"Close"})", kRefused},
      {R"({"t":"Close","x":-})", kRefused},
      {R"({"t":"Close","x":-a})", kRefused},
      {R"({"t":"Close",xc":null})", kRefused},
      {R"({"t" "Close"})", kRefused},
  });
}

// These variants accept a missing content or a null one and write neither, so a null on input
// disappears from the canonical text.
TEST(DataTable, VariantsWithoutContent) {
  for (const char* name : {"Authorize", "Close", "Test", "TestRendezvousServer", "Deployed", "Empty",
                           "Disconnected", "SwitchSidesBack", "VoiceCallIncoming", "StartVoiceCall",
                           "CheckHwcodec"}) {
    // Named and not built inside the row, because the second row points into it through c_str()
    // until check_rows returns.
    const std::string text = std::string("{\"t\":\"") + name + "\"}";
    // For Close the inputs are {"t":"Close"}, which stays as it is, the same with "c":null, which
    // loses its c, and the same with "c":0, which is refused.
    check_rows({{text, kSame},
                {std::string("{\"t\":\"") + name + "\",\"c\":null}", text.c_str()},
                {std::string("{\"t\":\"") + name + "\",\"c\":0}", kRefused}});
  }
}

// For an optional content a missing c and a null mean the same, and the text written back spells
// out the null. That is the difference from the variants without content, whose null is dropped.
TEST(DataTable, OptionalContents) {
  for (const char* name : {"SystemInfo", "UserSid", "OnlineStatus", "Options", "NatType", "ConfirmedKey", "Socks",
                           "SyncConfig", "VideoConnCount", "HwCodecConfig", "InstallOption", "SocksWs",
                           "HasNoActiveConns", "ControlPermissionsRemoteModify"}) {
    // The canonical text for both inputs: {"t":"NatType"} must come back as
    // {"t":"NatType","c":null}.
    const std::string absent = std::string("{\"t\":\"") + name + "\",\"c\":null}";
    check_rows({{std::string("{\"t\":\"") + name + "\"}", absent.c_str()}, {absent, kSame}});
  }
}

// Integer contents keep to the range of their type, and the rows sit on both sides of its limits.
// A number counts as an integer by how it is written, so 1.0 and 1e2 are refused though their
// values are whole.
TEST(DataTable, Integers) {
  // ClickTime and MouseMoveTime take signed 64-bit values, UserSid unsigned 32-bit, NatType signed
  // 32-bit and VideoConnCount unsigned 64-bit: 4294967295 passes for UserSid and 4294967296 does
  // not. The long row of 9s fits none of these types and must be refused, not wrapped round. -0 is
  // accepted and written as 0.
  check_rows({
      {R"({"t":"ClickTime"})", kRefused},
      {R"({"t":"ClickTime","c":null})", kRefused},
      {R"({"t":"ClickTime","c":-1})", kSame},
      {R"({"t":"ClickTime","c":-0})", R"({"t":"ClickTime","c":0})"},
      {R"({"t":"ClickTime","c":1.5})", kRefused},
      {R"({"t":"ClickTime","c":1e2})", kRefused},
      {R"({"t":"ClickTime","c":1.0})", kRefused},
      {R"({"t":"ClickTime","c":"5"})", kRefused},
      {R"({"t":"ClickTime","c":-9223372036854775808})", kSame},
      {R"({"t":"MouseMoveTime","c":9223372036854775807})", kSame},
      {R"({"t":"MouseMoveTime","c":9223372036854775808})", kRefused},
      {R"({"t":"MouseMoveTime","c":-9223372036854775809})", kRefused},
      {R"({"t":"MouseMoveTime","c":99999999999999999999999})", kRefused},
      {R"({"t":"UserSid","c":4294967295})", kSame},
      {R"({"t":"UserSid","c":4294967296})", kRefused},
      {R"({"t":"UserSid","c":-1})", kRefused},
      {R"({"t":"NatType","c":2})", kSame},
      {R"({"t":"NatType","c":-2147483648})", kSame},
      {R"({"t":"NatType","c":2147483648})", kRefused},
      {R"({"t":"VideoConnCount","c":18446744073709551615})", kSame},
      {R"({"t":"VideoConnCount","c":18446744073709551616})", kRefused},
      {R"({"t":"ControllingSessionCount","c":0})", kSame},
      {R"({"t":"ControllingSessionCount","c":-1})", kRefused},
      {R"({"t":"ControllingSessionCount"})", kRefused},
  });
}

TEST(DataTable, TextsAndBytes) {
  check_rows({
      {R"({"t":"ChatMessage","c":{"text":"a\tb\"c\u00e9\/\u0001\u001f\u007f"}})",
       "{\"t\":\"ChatMessage\",\"c\":{\"text\":\"a\\tb\\\"c\xC3\xA9/\\u0001\\u001f\x7F\"}}"},
      {"{\"t\":\"Theme\",\"c\":\"\\b\\f\\n\\r\\\\\"}", kSame},
      {R"({"t":"Theme","c":"\ud83d\ude00"})", "{\"t\":\"Theme\",\"c\":\"\xF0\x9F\x98\x80\"}"},
      {"{\"t\":\"Theme\",\"c\":\"\xF0\x9F\x98\x80\"}", kSame},
      {R"({"t":"Theme","c":"\u00E9\uD83D\uDE00\u00Ff"})", "{\"t\":\"Theme\",\"c\":\"\xC3\xA9\xF0\x9F\x98\x80\xC3\xBF\"}"},
      {R"({"t":"Theme","c":"\ud800\udc00"})", "{\"t\":\"Theme\",\"c\":\"\xF0\x90\x80\x80\"}"},
      {R"({"t":"Theme","c":"\udbff\udfff"})", "{\"t\":\"Theme\",\"c\":\"\xF4\x8F\xBF\xBF\"}"},
      {R"({"t":"Theme","c":"\ud7ff\ue000"})", "{\"t\":\"Theme\",\"c\":\"\xED\x9F\xBF\xEE\x80\x80\"}"},
      {R"({"t":"Theme","c":"\udbff\ue000"})", kRefused},
      {R"({"t":"Theme","c":"\ud800\udbff"})", kRefused},
      {R"({"t":"Theme","c":"\udfff"})", kRefused},
      {R"({"t":"Theme","c":"\ud800"})", kRefused},
      {R"({"t":"Theme","c":"\udc00\ud800"})", kRefused},
      {R"({"t":"Close","x":"\ud800"})", R"({"t":"Close"})"},
      {R"({"x":"\ud800","c":null,"t":"Close"})", R"({"t":"Close"})"},
      {R"({"t":"Theme","c":"\x"})", kRefused},
      {R"({"t":"Theme","c":"\u12"})", kRefused},
      {"{\"t\":\"Theme\",\"c\":\"\xFF\"}", kRefused},
      {"{\"t\":\"Close\",\"x\":\"\xC0\xAF\"}", kRefused},      // overlong form
      {"{\"t\":\"Close\",\"x\":\"\xED\xA0\x80\"}", kRefused},  // a surrogate in UTF-8
      {"{\"t\":\"Close\",\"x\":\"\xE2\x82\"}", kRefused},      // cut short
      {"{\"t\":\"Close\"}\xFF", kRefused},
      {R"({"t":"Theme","c":5})", kRefused},
      {R"({"t":"Language","c":""})", kSame},
      {R"({"t":"SwitchSidesRequest","c":"x"})", kSame},
      {R"({"t":"UrlLink","c":"x"})", kSame},
      {R"({"t":"CloseVoiceCall","c":"x"})", kSame},
      {R"({"t":"CmErr","c":"x"})", kSame},
      {R"({"t":"SecurityConfigError","c":"x"})", kSame},
      {R"({"t":"HwCodecConfig","c":"{\"x\":1}"})", kSame},
      {R"({"t":"RawMessage","c":[]})", kSame},
      {R"({"t":"RawMessage","c":[0,9,10,99,100,255]})", kSame},
      {R"({"t":"RawMessage","c":[256]})", kRefused},
      {R"({"t":"RawMessage","c":[-1]})", kRefused},
      {R"({"t":"RawMessage","c":[1.0]})", kRefused},
      {R"({"t":"RawMessage","c":"ab"})", kRefused},
      {R"({"t":"RawMessage","c":[1,]})", kRefused},
      {R"({"t":"RawMessage","c":[ 1 , 2 ,3 ]})", R"({"t":"RawMessage","c":[1,2,3]})"},
      {R"({"t":"RawMessage","c":[1,2,1000]})", kRefused},
      {R"({"t":"RawMessage","c":[1,01]})", kRefused},
      {R"({"t":"RawMessage","c":[1,2e0]})", kRefused},
      {R"({"t":"RawMessage","c":[1,-0]})", R"({"t":"RawMessage","c":[1,0]})"},
      {R"({"t":"RawMessage","c":[1,2)", kRefused},
      {R"({"t":"ConfirmedKey","c":[[1,2],[]]})", kSame},
      {R"({"t":"ConfirmedKey","c":[[1,2]]})", kRefused},
      {R"({"t":"ConfirmedKey","c":[[1,2],[],[]]})", kRefused},
  });
}

// Tuples are arrays of an exact length, so even an optional last item must be spelled out: ["id"]
// is refused and ["id",null] accepted. Flags take true and false, not 0 or 1.
TEST(DataTable, TuplesMapsAndFlags) {
  // A map differs from a record in that a repeated key is allowed and its last value wins: b given
  // as 2 and then as 3 is written as 3. Keys come back in text order.
  check_rows({
      {R"({"t":"Config","c":["id",null]})", kSame},
      {R"({"c":["id",null],"t":"Config"})", R"({"t":"Config","c":["id",null]})"},
      {R"({"t":"Config","c":["id","x"]})", kSame},
      {R"({"t":"Config"})", kRefused},
      {R"({"t":"Config","c":null})", kRefused},
      {R"({"t":"Config","c":["id"]})", kRefused},
      {R"({"t":"Config","c":["id",null,null]})", kRefused},
      {R"({"t":"Config","c":{"name":"id","value":null}})", kRefused},
      {R"({"t":"OnlineStatus","c":[5,true]})", kSame},
      {R"({"t":"OnlineStatus","c":[5]})", kRefused},
      {R"({"t":"OnlineStatus","c":[5,1]})", kRefused},
      {R"({"t":"Options","c":{}})", kSame},
      {R"({"t":"Options","c":{"b":"2","a":"1","b":"3"}})", R"({"t":"Options","c":{"a":"1","b":"3"}})"},
      {R"({"t":"Options","c":{"a":1}})", kRefused},
      {R"({"t":"Options","c":[]})", kRefused},
      {R"({"t":"ClipboardFileEnabled","c":true})", kSame},
      {R"({"t":"ClipboardFileEnabled","c":0})", kRefused},
      {R"({"t":"VoiceCallResponse","c":false})", kSame},
      {R"({"t":"HasNoActiveConns","c":true})", kSame},
      {R"({"t":"ControlPermissionsRemoteModify","c":false})", kSame},
      {R"({"t":"FileTransferLog","c":["a","b"]})", kSame},
      {R"({"t":"FileTransferLog","c":["a"]})", kRefused},
      {R"({"t":"WaylandScreencastRestoreToken","c":["k","v"]})", kSame},
      {R"({"t":"InstallOption","c":["k","v"]})", kSame},
      {R"({"t":"InstallOption","c":["k",null]})", kRefused},
  });
}

// A missing, repeated or mistyped member refuses these records, while members in another order and
// unknown ones are accepted. They have no array form, so ["hello"] is refused for ChatMessage
// although the record has a single field.
TEST(DataTable, ConnectionManagerRecords) {
  // The members must stand in the order the writer uses, since the first row expects this very
  // text back.
  const std::string login =
      R"({"id":-1,"is_file_transfer":false,"is_view_camera":true,"is_terminal":false,"peer_id":"123","name":"n",)"
      R"("avatar":"","authorized":true,"port_forward":"","keyboard":true,"clipboard":false,"audio":true,)"
      R"("file":false,"file_transfer_enabled":true,"restart":false,"recording":true,"block_input":false,)"
      R"("privacy_mode":true,"from_switch":false})";
  const std::string login_text = R"({"t":"Login","c":)" + login + "}";
  // Cuts one member out of the login text. The opening quote in the search keeps id from matching
  // inside peer_id. The key must be present and its value free of commas and braces, because the
  // cut ends at the next one of either.
  auto without = [&](const std::string& key) {
    std::string text = login_text;
    const auto at = text.find("\"" + key + "\":");
    const auto end = text.find_first_of(",}", at);
    // Takes the comma after the value along: cutting peer_id leaves
    // "is_terminal":false,"name":"n". Before a closing brace there is no such comma to take.
    text.erase(at, end - at + (text[end] == ',' ? 1 : 0));
    // Cutting the last member leaves the comma in front of it behind: without from_switch the text
    // ends in ,}} and that comma is third from the end. For the other keys this place holds the e
    // of the final false, and nothing more is cut.
    if (text[text.size() - 3] == ',') text.erase(text.size() - 3, 1);
    return text;
  };
  // rows outlives this statement, so an expected text must be a literal or point into a named
  // string such as login_text; c_str() of a temporary would dangle. The spliced rows reuse the
  // login text: substr(1) drops its opening brace, and starting at "is_file drops the id as well,
  // so that 2147483648, one above the signed 32-bit range, can take its place.
  std::vector<std::pair<std::string, const char*>> rows = {
      {login_text, kSame},
      {R"({"t":"Login","c":{"extra":{"a":[1]},)" + login.substr(1) + "}", login_text.c_str()},
      {R"({"t":"Login","c":{}})", kRefused},
      {R"({"t":"Login","c":{"id":2147483648,)" + login.substr(login.find("\"is_file")) + "}", kRefused},
      {R"({"t":"Login","c":{"id":1.0,)" + login.substr(login.find("\"is_file")) + "}", kRefused},
      {R"({"t":"ChatMessage","c":{"text":""}})", kSame},
      {R"({"t":"ChatMessage","c":{"text":"hi","extra":[1,{"a":null}]}})", R"({"t":"ChatMessage","c":{"text":"hi"}})"},
      {R"({"t":"ChatMessage","c":["hello"]})", kRefused},
      {R"({"t":"ChatMessage","c":{"text":"a","text":"a"}})", kRefused},
      {R"({"t":"ChatMessage","c":{"Text":"a"}})", kRefused},
      {R"({"t":"ChatMessage","c":{"text":null}})", kRefused},
      {R"({"t":"ChatMessage","c":"hello"})", kRefused},
      {R"({"t":"SwitchPermission","c":{"name":"clipboard","enabled":false}})", kSame},
      {R"({"t":"SwitchPermission","c":{"enabled":false,"name":"clipboard"}})",
       R"({"t":"SwitchPermission","c":{"name":"clipboard","enabled":false}})"},
      {R"({"t":"SwitchPermission","c":["clipboard",false]})", kRefused},
  };
  std::vector<std::string> missing;
  // The first member, one from the middle and the last two; from_switch is the one that leaves a
  // comma to clean up.
  for (const char* key : {"id", "peer_id", "privacy_mode", "from_switch"}) missing.push_back(without(key));
  for (const auto& text : missing) rows.emplace_back(text, kRefused);
  check_rows(rows);
}

// The configuration store's records, read and written by the store's own
// rules: lenient members, refused repeats, exact array lengths.
constexpr const char* kDefaultPair =
    R"({"t":"SyncConfig","c":[{"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,)"
    R"("keys_confirmed":{}},{"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"","socks":null,"options":{}}]})";

// Reading is lenient about the types of many members but strict about structure. A missing member
// takes its default, and so do most mistyped ones. A repeated member, an array with too many items
// or a pair of the wrong length refuses the message.
TEST(DataTable, ConfigurationRecords) {
  // The second record as it is written when nothing in it is set.
  const std::string config2_default = R"({"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"",)"
                                      R"("socks":null,"options":{}})";
  // Has no opening brace, so that a row can put an id in front. With "{" before it, it is the
  // record with an empty id, which the writer leaves out; with {"id":"i", before it, the id is
  // written first.
  const std::string config_tail = R"("enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,)"
                                  R"("keys_confirmed":{}})";
  auto pair = [&](const std::string& config, const std::string& config2) {
    return R"({"t":"SyncConfig","c":[)" + config + "," + config2 + "]}";
  };
  // Comes to the same text as kDefaultPair, built from the halves that other rows reuse.
  const std::string lenient_config = pair("{" + config_tail, config2_default);
  // One bad item spoils its whole member: key_pair [[1],[256]] becomes [[],[]], and the 1 is not
  // kept. Leniency ends at a lone surrogate, at 5 or a text for socks and at a list for
  // trusted_devices_v2, while a proxy of 5 inside socks only becomes empty. An array may be
  // shorter than its record, as in ["i"], but not longer: eight items are one too many for seven
  // members. The c_str() pointers into temporaries hold because those live until this whole call
  // ends.
  check_rows({
      // The proxy record.
      {R"({"t":"Socks","c":{"proxy":"socks5://h:1","username":"u","password":"p"}})", kSame},
      {R"({"t":"Socks","c":null})", kSame},
      {R"({"t":"Socks","c":[ "socks5://h:1" ]})", R"({"t":"Socks","c":{"proxy":"socks5://h:1","username":"","password":""}})"},
      {R"({"t":"Socks","c":{"password":"p","proxy":7,"extra":[{"proxy":"x"}]}})",
       R"({"t":"Socks","c":{"proxy":"","username":"","password":"p"}})"},
      {R"({"t":"Socks","c":{"proxy":"a","proxy":"b"}})", kRefused},
      {R"({"t":"Socks","c":["a","b","c","d"]})", kRefused},
      {R"({"t":"Socks","c":5})", kRefused},
      {R"({"t":"Socks","c":"x"})", kRefused},
      {R"({"t":"Socks","c":{"proxy":"\ud800"}})", kRefused},
      // The pair: the defaults in their exact canonical text, from empty records too.
      {kDefaultPair, kSame},
      {R"({"t":"SyncConfig","c":[{},{}]})", kDefaultPair},
      {R"({"t":"SyncConfig","c":[[],[]]})", kDefaultPair},
      {R"({"t":"SyncConfig","c":null})", kSame},
      {R"({"t":"SyncConfig"})", R"({"t":"SyncConfig","c":null})"},
      // Mistyped members take their defaults; nothing inside a skipped value is a member.
      {R"({"t":"SyncConfig","c":[{"id":5,"key_confirmed":"true","salt":null,"key_pair":[[1],[256]],)"
       R"("x":{"id":"no"}},{}]})",
       lenient_config.c_str()},
      {R"({"t":"SyncConfig","c":[{},{"nat_type":2147483648,"serial":1.0,"options":{"a":1},"unlock_pin":false}]})",
       lenient_config.c_str()},
      {R"({"t":"SyncConfig","c":[{},{"nat_type":-1,"socks":{"proxy":5}}]})",
       pair("{" + config_tail, R"({"rendezvous_server":"","nat_type":-1,"serial":0,"unlock_pin":"",)"
                               R"("socks":{"proxy":"","username":"","password":""},"options":{}})").c_str()},
      {R"({"t":"SyncConfig","c":[["i"],{}]})", pair(R"({"id":"i",)" + config_tail, config2_default).c_str()},
      {R"({"t":"SyncConfig","c":[{"id":"a","key_pair":[[1],[2]],"keys_confirmed":{"k":true,"k":false}},)"
       R"({"options":{"a":"b"}}]})",
       pair(R"({"id":"a","enc_id":"","password":"","salt":"","key_pair":[[1],[2]],"key_confirmed":false,)"
            R"("keys_confirmed":{"k":false}})",
            R"({"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"","socks":null,"options":{"a":"b"}})")
           .c_str()},
      // A repeated member refuses the whole message, also after a mistyped first value.
      {R"({"t":"SyncConfig","c":[{"salt":1,"salt":"s"},{}]})", kRefused},
      {R"({"t":"SyncConfig","c":[{},{"socks":{"username":"u","username":"v"}}]})", kRefused},
      {R"({"t":"SocksWs","c":[{"password":"a","password":"a"},"Y"]})", kRefused},
      // Members read strictly, array lengths and the pair's shape.
      {R"({"t":"SyncConfig","c":[{},{"socks":5}]})", kRefused},
      {R"({"t":"SyncConfig","c":[{},{"trusted_devices_v2":[1,null]}]})", kRefused},
      {R"({"t":"SyncConfig","c":[["","","","",[[],[]],false,{},0],{}]})", kRefused},
      {R"({"t":"SyncConfig","c":[{"id":"\udc00"},{}]})", kRefused},
      {"{\"t\":\"SyncConfig\",\"c\":[{\"id\":\"\xff\"},{}]}", kRefused},
      {R"({"t":"SyncConfig","c":[{}]})", kRefused},
      {R"({"t":"SyncConfig","c":[]})", kRefused},
      {R"({"t":"SyncConfig","c":[{},null]})", kRefused},
      {R"({"t":"SyncConfig","c":[{},{},{}]})", kRefused},
      {R"({"t":"SyncConfig","c":{}})", kRefused},
      {R"({"t":"SyncConfig","c":"x"})", kRefused},
      {R"({"t":"SocksWs","c":[null,"Y"]})", kSame},
      {R"({"t":"SocksWs","c":[{"proxy":"p","username":"u","password":"x"},"N"]})", kSame},
      {R"({"t":"SocksWs","c":["x","N"]})", kRefused},
      {R"({"t":"SocksWs","c":[null]})", kRefused},
  });
}

TEST(DataTable, NestingDepth) {
  // The envelope is the first level; a skipped value, a held content and a
  // content read in place all count alike.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The limit is 127 levels. Under the envelope a skipped value of 126 makes 127 and passes, while
  // 127 makes 128 and fails. Inside a ChatMessage two levels are already used, so 125 is the most,
  // and inside a configuration record three, so 124. The bare nested(127) is within the limit and
  // refused for its shape, since it holds no variant name.
  check_rows({
      {R"({"t":"Close","x":)" + nested(126) + "}", R"({"t":"Close"})"},
      {R"({"t":"Close","x":)" + nested(127) + "}", kRefused},
      {R"({"x":)" + nested(126) + R"(,"t":"Close"})", R"({"t":"Close"})"},
      {nested(127), kRefused},
      {nested(128), kRefused},
      {R"({"c":{"x":)" + nested(125) + R"(,"text":"a"},"t":"ChatMessage"})", R"({"t":"ChatMessage","c":{"text":"a"}})"},
      {R"({"c":{"x":)" + nested(126) + R"(,"text":"a"},"t":"ChatMessage"})", kRefused},
      // Inside a configuration record too: message, pair and record are three levels.
      {R"({"t":"SyncConfig","c":[{"x":)" + nested(124) + "},{}]}", kDefaultPair},
      {R"({"t":"SyncConfig","c":[{"x":)" + nested(125) + "},{}]}", kRefused},
  });
}

// The content is itself a tagged union, with the same envelope rules as the message around it:
// either member order, the array form and no bare name. Each variant then applies its own content
// rule, so Ping drops a null, ConnCount writes one and AuthToken is refused without a content.
TEST(DataTable, PortableService) {
  auto wrap = [](const std::string& inner) { return R"({"t":"DataPortableService","c":)" + inner + "}"; };
  const std::string ping = wrap(R"({"t":"Ping"})");
  // Expected text for a missing count as well as for a null one.
  const std::string conn_absent = wrap(R"({"t":"ConnCount","c":null})");
  // Mouse is a tuple of six items and Pointer one of two, and another length refuses them. So does
  // an item of the wrong type, such as -3 for the unsigned fourth item of Mouse, 0 for a flag or a
  // text where the byte list belongs.
  check_rows({
      {ping, kSame},
      {wrap(R"({"t":"Ping","c":null})"), ping.c_str()},
      {wrap(R"({"c":null,"t":"Ping"})"), ping.c_str()},
      {wrap(R"(["Ping",null])"), ping.c_str()},
      {wrap(R"({"t":"Ping","c":false})"), kRefused},
      {wrap(R"({"t":"Pong"})"), kSame},
      {wrap(R"({"t":"RequestStart"})"), kSame},
      {wrap(R"({"t":"WillClose"})"), kSame},
      {wrap(R"({"t":"AuthToken","c":"tok"})"), kSame},
      {wrap(R"({"t":"AuthToken"})"), kRefused},
      {wrap(R"({"t":"AuthResult","c":false})"), kSame},
      {wrap(R"({"t":"AuthResult"})"), kRefused},
      {wrap(R"({"t":"CmShowElevation","c":true})"), kSame},
      {wrap(R"({"t":"ConnCount"})"), conn_absent.c_str()},
      {conn_absent, kSame},
      {wrap(R"({"t":"ConnCount","c":3})"), kSame},
      {wrap(R"({"t":"ConnCount","c":-1})"), kRefused},
      {wrap(R"({"t":"Key","c":[]})"), kSame},
      {wrap(R"({"t":"Key","c":[256]})"), kRefused},
      {wrap(R"({"t":"Pointer","c":[[1,2],-5]})"), kSame},
      {wrap(R"({"t":"Pointer","c":[[1,2]]})"), kRefused},
      {wrap(R"({"t":"Mouse","c":[[1],-2,"t",3,true,false]})"), kSame},
      {wrap(R"({"t":"Mouse","c":[[1],-2,"t",3,true]})"), kRefused},
      {wrap(R"({"t":"Mouse","c":[[1],-2,"t",3,true,false,1]})"), kRefused},
      {wrap(R"({"t":"Mouse","c":[[1],-2,"t",-3,true,false]})"), kRefused},
      {wrap(R"({"t":"Mouse","c":[[1],-2,"t",3,0,false]})"), kRefused},
      {wrap(R"({"t":"Mouse","c":["ab",-2,"t",3,true,false]})"), kRefused},
      {wrap(R"({"t":"ping"})"), kRefused},
      {wrap(R"("Ping")"), kRefused},
  });
}

// The third item is an enum in name form: the bare name, or an object with that name and null,
// written back as the bare name. It is matched by exact case and never by number, so consume and 1
// are refused.
TEST(DataTable, SwitchSides) {
  // The fourth item is an optional flag, but the array length is fixed: null is accepted there,
  // while leaving the item out is refused.
  check_rows({
      {R"({"t":"SwitchSidesUuid","c":["u","abc","Check",null]})", kSame},
      {R"({"t":"SwitchSidesUuid","c":["","","Consume",true]})", kSame},
      {R"({"t":"SwitchSidesUuid","c":["u","k",{"Consume":null},false]})",
       R"({"t":"SwitchSidesUuid","c":["u","k","Consume",false]})"},
      {R"({"t":"SwitchSidesUuid","c":["u","k",{"Consume":{}},false]})", kRefused},
      {R"({"t":"SwitchSidesUuid","c":["u","k","consume",null]})", kRefused},
      {R"({"t":"SwitchSidesUuid","c":["u","k",1,null]})", kRefused},
      {R"({"t":"SwitchSidesUuid","c":["u","k","Check"]})", kRefused},
      {R"({"t":"SwitchSidesUuid","c":["u","k","Check",null,null]})", kRefused},
      {R"({"t":"SwitchSidesUuid","c":["u","k","Check","true"]})", kRefused},
      {R"({"t":"SwitchSidesUuid","c":{"uuid":"u"}})", kRefused},
  });
}

// An id is a list of exactly 32 bytes; the faulty ones here miss that by one item or by one value
// out of range. Commands and replies use the name form and not the envelope with t and c, so
// {"t":"List"} is refused.
TEST(DataTable, TrustedDevices) {
  std::string id = "[";
  // Gives 0,8,16 and so on up to 31 * 8 = 248, which still fits a byte. The closing bracket is
  // left off so that the id with 33 items can grow from the same start.
  for (int i = 0; i < 32; ++i) id += (i ? "," : "") + std::to_string(i * 8);
  const std::string id32 = id + "]";
  // substr(3) drops the bracket, the 0 and its comma, which leaves the 31 items from 8 on.
  const std::string id31 = "[" + id32.substr(3);
  const std::string id33 = id + ",1]";
  // substr(2) drops the bracket and the 0, so 256 takes the place of the first item: the length is
  // right and only that value is out of range.
  const std::string id256 = "[256" + id32.substr(2);
  auto manage = [](const std::string& c) { return R"({"t":"TrustedDeviceManagement","c":)" + c + "}"; };
  auto respond = [](const std::string& c) { return R"({"t":"TrustedDeviceResponse","c":)" + c + "}"; };
  const std::string list = manage(R"("List")");
  const std::string done = respond(R"({"Ok":"Done"})");
  // A name without content may come bare or as an object with null, and is written bare. A name
  // with content needs the object, so "Remove" and "Devices" alone are refused, though an empty id
  // list is accepted. The outcome around a reply takes exactly one of Ok and Err, in that
  // spelling.
  check_rows({
      {list, kSame},
      {manage(R"({"List":null})"), list.c_str()},
      {manage(R"("Clear")"), kSame},
      {manage(R"({"t":"List"})"), kRefused},
      {manage(R"({"List":null,"Clear":null})"), kRefused},
      {manage(R"({"List":1})"), kRefused},
      {manage(R"("list")"), kRefused},
      {manage(R"({"Remove":[]})"), kSame},
      {manage(R"("Remove")"), kRefused},
      {manage(R"({"Remove":[)" + id32 + "," + id32 + "]}"), kSame},
      {manage(R"({"Renew":[)" + id32 + "]}"), kSame},
      {manage(R"({"Renew":[)" + id31 + "]}"), kRefused},
      {manage(R"({"Renew":[)" + id33 + "]}"), kRefused},
      {manage(R"({"Renew":[)" + id256 + "]}"), kRefused},
      {manage(R"({})"), kRefused},
      {done, kSame},
      {respond(R"({"Ok":{"Done":null}})"), done.c_str()},
      {respond(R"({"Ok":{"Devices":"{\"devices\":[]}"}})"), kSame},
      {respond(R"({"Ok":"Devices"})"), kRefused},
      {respond(R"({"Err":"no access"})"), kSame},
      {respond(R"({"Err":1})"), kRefused},
      {respond(R"("Ok")"), kRefused},
      {respond(R"({"Ok":"Done","Err":"x"})"), kRefused},
      {respond(R"({"ok":"Done"})"), kRefused},
      {respond(R"({})"), kRefused},
  });
}

// The event is a tagged union inside a tuple of two items, and the privacy state an envelope
// without content inside a tuple of three. A bare "OffByPeer" is therefore refused, unlike the
// bare names of the side-switch action.
TEST(DataTable, WhiteboardAndPrivacyMode) {
  auto board = [](const std::string& event) { return R"({"t":"Whiteboard","c":["w",)" + event + "]}"; };
  // Also the expected text for other spellings of the same event: -2.0 is written as -2 and 15e-1
  // as 1.5.
  const std::string cursor = board(R"({"t":"Cursor","c":{"x":1.5,"y":-2,"argb":4294967295,"btns":-1,"text":"t"}})");
  const std::string clear = board(R"({"t":"Clear"})");
  // Cursor is declared ObjectOrArray, so its fields may also come as a list in declared order, but
  // with the full count: four or six items are refused. The object form refuses a missing or
  // repeated field and skips unknown names such as z. argb is unsigned and btns signed, both
  // 32-bit, so -1 is refused for the first and accepted for the second.
  check_rows({
      {clear, kSame},
      {board(R"({"t":"Clear","c":null})"), clear.c_str()},
      {board(R"({"c":null,"t":"Clear"})"), clear.c_str()},
      {board(R"({"t":"Clear","c":{}})"), kRefused},
      {board(R"({"t":"Exit"})"), kSame},
      {cursor, kSame},
      {board(R"({"c":{"text":"t","btns":-1,"argb":4294967295,"y":-2.0,"x":15e-1,"z":[]},"t":"Cursor"})"),
       cursor.c_str()},
      {board(R"({"t":"Cursor","c":[1.5,-2,4294967295,-1,"t"]})"), cursor.c_str()},
      {board(R"({"t":"Cursor","c":[1.5,-2,4294967295,-1]})"), kRefused},
      {board(R"({"t":"Cursor","c":[1.5,-2,4294967295,-1,"t",0]})"), kRefused},
      {board(R"({"t":"Cursor"})"), kRefused},
      {board(R"({"t":"Cursor","c":{"x":1,"y":2,"argb":3,"text":"t"}})"), kRefused},
      {board(R"({"t":"Cursor","c":{"x":1,"x":1,"y":2,"argb":3,"btns":0,"text":"t"}})"), kRefused},
      {board(R"({"t":"Cursor","c":{"x":"1","y":2,"argb":3,"btns":0,"text":"t"}})"), kRefused},
      {board(R"({"t":"Cursor","c":{"x":null,"y":2,"argb":3,"btns":0,"text":"t"}})"), kRefused},
      {board(R"({"t":"Cursor","c":{"x":3,"y":0.1,"argb":0,"btns":0,"text":""}})"), kSame},
      {board(R"({"t":"Cursor","c":{"x":1,"y":2,"argb":-1,"btns":0,"text":"t"}})"), kRefused},
      {board(R"({"t":"Cursor","c":{"x":1,"y":2,"argb":4294967296,"btns":0,"text":"t"}})"), kRefused},
      {board(R"({"t":"Cursor","c":{"x":1,"y":2,"argb":1,"btns":0.5,"text":"t"}})"), kRefused},
      {R"({"t":"Whiteboard","c":["w"]})", kRefused},
      {R"({"t":"Whiteboard","c":["w",{"t":"Exit"},1]})", kRefused},
      {R"({"t":"PrivacyModeState","c":[3,{"t":"OffByPeer"},"x"]})", kSame},
      {R"({"t":"PrivacyModeState","c":[3,{"c":null,"t":"OffUnknown"},"x"]})",
       R"({"t":"PrivacyModeState","c":[3,{"t":"OffUnknown"},"x"]})"},
      {R"({"t":"PrivacyModeState","c":[3,["OffSucceeded",null],"x"]})",
       R"({"t":"PrivacyModeState","c":[3,{"t":"OffSucceeded"},"x"]})"},
      {R"({"t":"PrivacyModeState","c":[3,{"t":"OffByPeer","c":{}},"x"]})", kRefused},
      {R"({"t":"PrivacyModeState","c":[3,"OffByPeer","x"]})", kRefused},
      {R"({"t":"PrivacyModeState","c":[3,{"t":"OffByPeer"}]})", kRefused},
  });
}

// FileBlockFromCM never carries its data in the text. A data member is skipped like an unknown
// one, so even a mistyped "x" does no harm, and the canonical text leaves it out.
TEST(DataTable, FileTransferRecords) {
  // A result is an outcome, {"Ok":[...]} with bytes or {"Err":"..."} with a text, and giving both
  // names refuses it. last_modified and file_size are unsigned 64-bit: 18446744073709551615
  // passes, while -1 and 1.5 do not.
  check_rows({
      {R"({"t":"ReadJobInitResult","c":{"id":1,"file_num":2,"include_hidden":true,"conn_id":3,"result":{"Ok":[1,2,3]}}})",
       kSame},
      {R"({"t":"ReadJobInitResult","c":{"id":1,"file_num":2,"include_hidden":true,"conn_id":3,"result":{"Ok":[]}}})",
       kSame},
      {R"({"t":"ReadJobInitResult","c":{"id":1,"file_num":2,"include_hidden":true,"conn_id":3,"result":{"Err":"denied"}}})",
       kSame},
      {R"({"t":"FileBlockFromCM","c":{"id":1,"file_num":2,"compressed":false,"conn_id":3}})", kSame},
      {R"({"t":"FileBlockFromCM","c":{"data":[1,2,3],"id":1,"file_num":2,"compressed":false,"conn_id":3}})",
       R"({"t":"FileBlockFromCM","c":{"id":1,"file_num":2,"compressed":false,"conn_id":3}})"},
      {R"({"t":"FileBlockFromCM","c":{"id":1,"file_num":2,"compressed":false,"conn_id":3,"data":"x"}})",
       R"({"t":"FileBlockFromCM","c":{"id":1,"file_num":2,"compressed":false,"conn_id":3}})"},
      {R"({"t":"FileReadDone","c":{"id":1,"file_num":2,"conn_id":3}})", kSame},
      {R"({"t":"FileReadDone","c":{}})", kRefused},
      {R"({"t":"FileReadError","c":{"id":1,"file_num":2,"err":"e","conn_id":3}})", kSame},
      {R"({"t":"FileReadError","c":[1,2,"e",3]})", kRefused},
      {R"({"t":"FileDigestFromCM","c":{"id":1,"file_num":2,"last_modified":18446744073709551615,"file_size":0,"is_resume":true,"conn_id":3}})",
       kSame},
      {R"({"t":"FileDigestFromCM","c":{"id":1,"file_num":2,"last_modified":1,"file_size":-1,"is_resume":true,"conn_id":3}})",
       kRefused},
      {R"({"t":"FileDigestFromCM","c":{"id":1,"file_num":2,"last_modified":1,"file_size":1.5,"is_resume":true,"conn_id":3}})",
       kRefused},
      {R"({"t":"FileDigestFromCM","c":{"id":1,"file_num":2,"last_modified":1,"file_size":1}})", kRefused},
      {R"({"t":"AllFilesResult","c":{"id":1,"conn_id":3,"path":"/p","result":{"Ok":[9]}}})", kSame},
      {R"({"t":"AllFilesResult","c":{"id":1,"conn_id":3,"path":"/p","result":"Ok"}})", kRefused},
      {R"({"t":"AllFilesResult","c":{"id":1,"conn_id":3,"path":"/p","result":{"Ok":"abc"}}})", kRefused},
      {R"({"t":"AllFilesResult","c":{"id":1,"conn_id":3,"path":"/p","result":{"Ok":[],"Err":"x"}}})", kRefused},
      {R"({"t":"AllFilesResult","c":{"id":1,"conn_id":3,"path":"/p","result":{"ok":[]}}})", kRefused},
      {R"({"t":"AllFilesResult","c":{"id":1,"conn_id":3,"path":"/p","result":{"Ok":[256]}}})", kRefused},
  });
}

// Each value is written and compared with a literal text, then that text is read and compared with
// the value. The round trip alone would not do, because a reader and a writer with the same
// mistake still agree with each other.
TEST(DataRoundTrip, ValuesBuiltInCodeWriteTheirExactText) {
  // Only members that differ from their defaults are set; the expected text still lists the false
  // and empty ones.
  data::Login login;
  login.id = -7;
  login.peer_id = "p";
  login.from_switch = true;
  data::FileBlockFromCM block;
  // These bytes do not appear in the expected text, so the loop below clears them in its copy
  // before comparing.
  block.data = {1, 2, 3};
  block.conn_id = 4;
  data::SyncConfig sync;
  SyncConfigPair records;
  records.first.id = "a";
  // The secret key is the first half of the written pair, which gives [[9],[]] with the other half
  // left empty.
  records.first.key_pair.secret_key = {9};
  records.second.socks = Socks5ServerRecord{"socks5://h:1", "u", "p"};
  sync.value = records;
  data::SocksWs socks_ws;
  socks_ws.value = SocksWsPair{std::nullopt, "Y"};
  // The y of -0.0f must be written as -0, so floats keep the sign that integers lose. Only the
  // comparison of texts guards this, because -0.0f == 0.0f holds when the values are compared.
  const std::vector<std::pair<Data, std::string>> cases = {
      {login,
       R"({"t":"Login","c":{"id":-7,"is_file_transfer":false,"is_view_camera":false,"is_terminal":false,"peer_id":"p",)"
       R"("name":"","avatar":"","authorized":false,"port_forward":"","keyboard":false,"clipboard":false,"audio":false,)"
       R"("file":false,"file_transfer_enabled":false,"restart":false,"recording":false,"block_input":false,)"
       R"("privacy_mode":false,"from_switch":true}})"},
      {data::SystemInfo{}, R"({"t":"SystemInfo","c":null})"},
      {data::Config{"id", std::nullopt}, R"({"t":"Config","c":["id",null]})"},
      {data::NatType{2}, R"({"t":"NatType","c":2})"},
      {data::Close{}, R"({"t":"Close"})"},
      {data::ChatMessage{"a\tb\"\xC3\xA9"}, "{\"t\":\"ChatMessage\",\"c\":{\"text\":\"a\\tb\\\"\xC3\xA9\"}}"},
      {data::VideoConnCount{18446744073709551615ULL}, R"({"t":"VideoConnCount","c":18446744073709551615})"},
      {block, R"({"t":"FileBlockFromCM","c":{"id":0,"file_num":0,"compressed":false,"conn_id":4}})"},
      {sync, R"({"t":"SyncConfig","c":[{"id":"a","enc_id":"","password":"","salt":"","key_pair":[[9],[]],)"
             R"("key_confirmed":false,"keys_confirmed":{}},{"rendezvous_server":"","nat_type":0,"serial":0,)"
             R"("unlock_pin":"","socks":{"proxy":"socks5://h:1","username":"u","password":"p"},"options":{}}]})"},
      {socks_ws, R"({"t":"SocksWs","c":[null,"Y"]})"},
      {data::TrustedDeviceResponse{Outcome<TrustedDeviceReply>(std::unexpect, "e")},
       R"({"t":"TrustedDeviceResponse","c":{"Err":"e"}})"},
      {data::SwitchSidesUuid{"u", "k", SwitchSidesAction::Consume, true},
       R"({"t":"SwitchSidesUuid","c":["u","k","Consume",true]})"},
      {data::PrivacyModeState{-1, privacy_mode::PrivacyModeState::OffUnknown, ""},
       R"({"t":"PrivacyModeState","c":[-1,{"t":"OffUnknown"},""]})"},
      {data::Whiteboard{"w", custom_event::Cursor{0.1f, -0.0f, 1, 2, "x"}},
       R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"x":0.1,"y":-0,"argb":1,"btns":2,"text":"x"}}]})"},
  };
  for (const auto& [message, text] : cases) {
    EXPECT_EQ(encode_data(message), text);
    auto back = decode_data(text);
    // Leaves the test at the first text that cannot be read, since the comparisons below need a
    // value in back.
    ASSERT_TRUE(back) << text << ": " << back.error().message;
    if (std::holds_alternative<data::FileBlockFromCM>(message)) {
      auto expected = std::get<data::FileBlockFromCM>(message);
      expected.data.clear();  // never carried by the text
      EXPECT_EQ(std::get<data::FileBlockFromCM>(*back), expected);
    } else {
      EXPECT_EQ(*back, message) << text;
    }
  }
}

// Reading and writing are not inverse at this edge. 1e40 lies beyond the largest float, about
// 3.4e38, and -1e400 beyond the largest double too; both are read as infinities. JSON has no
// spelling for infinity, so null is written, and that text cannot be read again.
TEST(DataRoundTrip, FloatsBeyondTheRangeBecomeInfinityAndAreWrittenAsNull) {
  auto message = decode_data(
      R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"x":1e40,"y":-1e400,"argb":0,"btns":0,"text":""}}]})");
  ASSERT_TRUE(message);
  const auto& cursor = std::get<custom_event::Cursor>(std::get<data::Whiteboard>(*message).event);
  EXPECT_TRUE(std::isinf(cursor.x) && cursor.x > 0);
  EXPECT_TRUE(std::isinf(cursor.y) && cursor.y < 0);
  const std::string text = encode_data(*message);
  EXPECT_EQ(text, R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"x":null,"y":null,"argb":0,"btns":0,"text":""}}]})");
  EXPECT_FALSE(decode_data(text));  // no reader takes null for a coordinate

  // At the other end 1e-50 lies below the smallest float, about 1.4e-45, and becomes 0. 1e-40 can
  // still be held with fewer digits and must not be flushed to 0.
  auto tiny = decode_data(
      R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"x":1e-50,"y":1e-40,"argb":0,"btns":0,"text":""}}]})");
  ASSERT_TRUE(tiny);
  const auto& small = std::get<custom_event::Cursor>(std::get<data::Whiteboard>(*tiny).event);
  EXPECT_EQ(small.x, 0.0f);
  EXPECT_EQ(small.y, 1e-40f);  // subnormal, kept
}

// A refusal carries its kind and its place. Lines and columns count from 1, and the column starts
// again after a newline.
TEST(DataErrors, RefusalsSayWhatAndWhere) {
  struct Case {
    std::string input;
    ReadErrorKind kind;
    std::size_t line;
    std::size_t column;
  };
  const std::vector<Case> cases = {
      {"{\"t\":\"ChatMessage\",\n\"c\":{\"text\":\"a\",\"text\":\"b\"}}", ReadErrorKind::DuplicateField, 2, 17},
      {R"({"t":"FileReadDone","c":{"id":1,"conn_id":3}})", ReadErrorKind::MissingField, 1, 44},
      {R"({"t":"Nope"})", ReadErrorKind::UnknownVariant, 1, 6},
      {R"({"t":"UserSid","c":-1})", ReadErrorKind::InvalidValue, 1, 20},
      {R"({"t":"UserSid","c":1.5})", ReadErrorKind::InvalidType, 1, 20},
      {R"({"t":"RawMessage","c":[1.5]})", ReadErrorKind::InvalidType, 1, 24},
      {R"({"t":"Close"} x)", ReadErrorKind::TrailingCharacters, 1, 15},
      {R"(["Close"])", ReadErrorKind::InvalidLength, 1, 9},
      {"{\"t\":\"Theme\",\"c\":\"\xFF\"}", ReadErrorKind::Syntax, 1, 1},
  };
  for (const auto& c : cases) {
    auto result = decode_data(c.input);
    // Leaves the test if the input was read after all, because error() may only be used on a
    // refusal.
    ASSERT_FALSE(result) << c.input;
    EXPECT_EQ(result.error().kind, c.kind) << c.input << ": " << result.error().message;
    EXPECT_EQ(result.error().line, c.line) << c.input;
    EXPECT_EQ(result.error().column, c.column) << c.input;
  }
  // Which field is missing is named in declared order.
  auto missing = decode_data(R"({"t":"FileDigestFromCM","c":{"id":1,"file_num":2,"last_modified":1,"file_size":1}})");
  ASSERT_FALSE(missing);
  // Both is_resume and conn_id are absent here, and the message names the earlier one.
  EXPECT_EQ(missing.error().message, "missing field `is_resume`");
}

// Names and the alternatives of Data are pinned to fixed positions. Inserting or moving an
// alternative shifts the ones behind it, and these numbers then fail. The lookup is exact, so
// login in lower case finds nothing.
TEST(DataNames, FixedOrderAndExactMatch) {
  EXPECT_EQ(data_variant_from_name("Login"), 0u);
  EXPECT_EQ(data_variant_from_name("FS"), 16u);
  EXPECT_EQ(data_variant_from_name("Keyboard"), 23u);
  EXPECT_EQ(data_variant_from_name("ReadJobInitResult"), 42u);
  EXPECT_EQ(data_variant_from_name("ControlPermissionsRemoteModify"), 60u);
  EXPECT_EQ(data_variant_from_name("login"), std::nullopt);
  EXPECT_EQ(data_variant_name(Data{data::CheckHwcodec{}}), "CheckHwcodec");
  EXPECT_EQ(Data{data::CheckHwcodec{}}.index(), 48u);
}

// Texts are read and written in runs of plain bytes: a special byte at any
// place in a run, near its start or end, reads and writes back the same.
TEST(DataTexts, SpecialBytesAtEveryPlaceOfARun) {
  // The quote, the backslash and the control characters are written as escapes, while the
  // sequences of two and four bytes and 0x7f go out as they are. Both kinds have to survive the
  // round trip.
  const std::vector<std::string> specials = {"\"", "\\", "\n", "\x01", "\x1f", "\xC3\xA9", "\xF0\x9F\x98\x80", "\x7f"};
  for (const auto& special : specials) {
    for (std::size_t before = 0; before < 20; ++before) {
      // The plain bytes stay at 19 in total while the special one moves from the very front at
      // before = 0 to the very end at before = 19, with runs of each length on either side.
      const std::string text = std::string(before, 'a') + special + std::string(19 - before, 'b');
      const Data message = data::ChatMessage{text};
      const auto decoded = decode_data(encode_data(message));
      ASSERT_TRUE(decoded) << decoded.error().message;
      EXPECT_EQ(*decoded, message) << "at " << before;
    }
  }
}

// A text that is not UTF-8 is refused as such wherever the fault lies, also
// behind another fault that the reader meets first.
TEST(DataTexts, InvalidUtf8IsReportedWhereverItLies) {
  // In order: a lead byte followed by a plain character, a sequence cut short behind an escape, a
  // bad byte behind a t of the wrong type, bad bytes after the end of the message, and an encoded
  // surrogate behind an unknown name. The runs of 37 and 20 letters put the fault well away from
  // the start of its string.
  const std::vector<std::string> inputs = {
      "{\"t\":\"ChatMessage\",\"c\":{\"text\":\"" + std::string(37, 'x') + "\xC3(" + std::string(9, 'y') + "\"}}",
      "{\"t\":\"ChatMessage\",\"c\":{\"text\":\"" + std::string(37, 'x') + "\\n\xE2\x82\"}}",
      "{\"t\":5,\"x\":\"" + std::string(20, 'z') + "\xFF\"}",
      "{\"t\":\"Close\",\"c\":null}   \xF5\x80",
      "{\"t\":\"Nope\",\"x\":\"\xED\xBF\xBF\"}",
  };
  for (const auto& input : inputs) {
    const auto decoded = decode_data(input);
    ASSERT_FALSE(decoded) << input;
    // The encoding fault outranks the others: the third input also has a mistyped t and the fifth
    // an unknown variant, yet both must give this message.
    EXPECT_EQ(decoded.error().message, "invalid UTF-8") << input;
    EXPECT_EQ(decoded.error().kind, ReadErrorKind::Syntax);
    EXPECT_EQ(decoded.error().line, 1u);
    EXPECT_EQ(decoded.error().column, 1u);
  }
  // Other faults keep their own report when the text is UTF-8.
  const auto unknown = decode_data("{\"t\":\"Nope\",\"x\":\"\xC3\xA9\"}");
  ASSERT_FALSE(unknown);
  // Nope also stood in the last input above; with valid bytes behind it, the unknown name is what
  // gets reported.
  EXPECT_EQ(unknown.error().kind, ReadErrorKind::UnknownVariant);
}

// Option maps arrive in key order from a writer, but any order reads the
// same, and a repeated key keeps its last value.
TEST(DataTexts, OptionMapsInAnyKeyOrder) {
  TextMap sorted;
  // 1000 + i has four digits throughout, k1000 to k1299, so the order of the numbers is also the
  // text order of the keys. Without the offset k10 would sort before k2.
  for (int i = 0; i < 300; ++i) sorted.emplace("k" + std::to_string(1000 + i), "v" + std::to_string(i));
  const Data in_order = data::Options{sorted};
  const auto decoded = decode_data(encode_data(in_order));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, in_order);

  // In the first row c comes again with two other keys between, and its 5 must replace the 2. In
  // the second the repeat of b follows directly, and a returns only at the end.
  check_rows({
      {R"({"t":"Options","c":{"b":"1","c":"2","a":"3","d":"4","c":"5"}})",
       R"({"t":"Options","c":{"a":"3","b":"1","c":"5","d":"4"}})"},
      {R"({"t":"Options","c":{"a":"1","b":"2","b":"3","a":"4"}})", R"({"t":"Options","c":{"a":"4","b":"3"}})"},
  });
}

// Map entries whose keys' text order is the order they are made in.
std::string map_entries(std::size_t count, const char* value = "\"\"") {
  std::string out;
  // Room for the comma, the quoted key, the colon and the value: 14 bytes with the default value
  // and 16 with true. snprintf cuts off what does not fit, so value must stay short.
  char entry[48];
  for (std::size_t i = 0; i < count; ++i) {
    // Leading zeros to seven digits keep text order equal to number order for up to ten million
    // entries: k0000009 sorts before k0000010.
    std::snprintf(entry, sizeof entry, "%s\"k%07zu\":%s", i ? "," : "", i, value);
    out += entry;
  }
  return out;
}

std::string zeros(std::size_t count) {
  // zeros(3) is 0,0,0, five bytes: commas throughout, then a 0 on each even place. count must be
  // at least 1, since 0 * 2 - 1 wraps round to a huge size.
  std::string out(count * 2 - 1, ',');
  for (std::size_t i = 0; i < out.size(); i += 2) out[i] = '0';
  return out;
}

// A message holds at most kMaxMessageItems strings, keys, arrays and objects;
// numbers are not counted. The envelope {"x":0,"t":"Options","c":{ is six.
TEST(DataLimits, AMessageHoldsABoundedNumberOfItems) {
  // An entry counts as two items, its key and its value. The six of the envelope are two objects,
  // the keys x, t and c and the text Options, so 6 + 2 * at_edge is exactly the limit.
  const std::size_t at_edge = (zev_common::json::kMaxMessageItems - 6) / 2;
  // With an odd limit the division above would round down and leave the edge message one item
  // short.
  static_assert(zev_common::json::kMaxMessageItems % 2 == 0);
  const std::string entries = map_entries(at_edge);
  const auto edge = decode_data(R"({"x":0,"t":"Options","c":{)" + entries + "}}");
  ASSERT_TRUE(edge) << edge.error().message;
  EXPECT_EQ(encode_data(*edge), R"({"t":"Options","c":{)" + entries + "}}");

  // x now holds an empty string in place of a number, which adds the single item that goes past
  // the limit.
  const auto past = decode_data(R"({"x":"","t":"Options","c":{)" + entries + "}}");
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message, "too many items");
  // The bound covers a map inside a record too. The text around the entries has nine items and the
  // entries bring kMaxMessageItems - 4, so the total is five too many.
  EXPECT_FALSE(decode_data(R"({"t":"SyncConfig","c":[{},{"options":{)" + map_entries(at_edge + 1) + "}}]}"));

  // The array under x is one more item, so the map gives up an entry: 7 + 2 * (at_edge - 1) is one
  // below the limit. If the 100000 zeros counted, the message would be refused.
  const auto numbers =
      decode_data(R"({"x":[)" + zeros(100000) + R"(],"t":"Options","c":{)" + map_entries(at_edge - 1) + "}}");
  EXPECT_TRUE(numbers) << "numbers are no items";
}

// Whatever a message holds, reading it costs at most four times its length
// and a mebibyte: grants that are not a text are refused at their first
// token, and the bound on items bounds the entries of every map.
TEST(DataLimits, AHostileMessageCostsAtMostFourTimesItsLength) {
  constexpr std::size_t kMiB = 1024 * 1024;
  // Places the given text as the second configuration record, behind an empty first one.
  auto sync_config = [](const std::string& config2) { return R"({"t":"SyncConfig","c":[{},)" + config2 + "]}"; };
  // zeros(n) is 2n - 1 bytes long, so 8 Mi zeros make about 16 MiB, and kMiB / 2 - 40 of them
  // leave room for the text around the list within one mebibyte. The map cases divide by 13 and 15
  // although an entry with its comma takes 14 or 16 bytes, so those texts come out somewhat longer
  // than the size in their name.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"grants of 16 MiB of zeros", sync_config(R"({"trusted_devices_v2":[)" + zeros(8 * kMiB) + "]}")},
      {"grants of a service frame of zeros", sync_config(R"({"trusted_devices_v2":[)" + zeros(kMiB / 2 - 40) + "]}")},
      {"grants as a table", sync_config(R"({"trusted_devices_v2":{"a":[)" + zeros(kMiB) + "]}}")},
      {"record options of 16 MiB", sync_config(R"({"options":{)" + map_entries(16 * kMiB / 13) + "}}")},
      {"confirmed keys of 16 MiB",
       R"({"t":"SyncConfig","c":[{"keys_confirmed":{)" + map_entries(16 * kMiB / 15, "true") + "}},{}]}"},
      {"option message of a service frame", R"({"t":"Options","c":{)" + map_entries(kMiB / 13) + "}}"},
  };
  for (const auto& c : cases) {
    // The peak is reset before the starting level is taken. The input text exists by then, so it
    // belongs to that level, and the difference below shows what reading adds.
    test_support::reset_heap_peak();
    const std::size_t before = test_support::heap_in_use();
    const auto decoded = decode_data(c.text);
    // Refusal alone is not enough: a reader that first built the whole map and then refused it
    // would pass here, and only the next check would catch it.
    EXPECT_FALSE(decoded) << c.name;
    // For a text of 16 MiB this allows 65 MiB above the starting level.
    EXPECT_LE(test_support::heap_peak() - before, 4 * c.text.size() + kMiB)
        << c.name << ": " << c.text.size() << " bytes read";
  }
}

}  // namespace
}  // namespace ipc
