// File-system requests as message texts.
#include <gtest/gtest.h>

#include <string>

#include "ipc/data.h"
#include "message_table.h"

namespace ipc {
namespace {

// Splices c in unquoted and unescaped, so the argument must be a complete JSON value:
// fs(R"("ReadDir")") yields {"t":"FS","c":"ReadDir"}, with the inner quotes supplied by the
// caller.
std::string fs(const std::string& c) { return R"({"t":"FS","c":)" + c + "}"; }

// Each request appears in the exact form it is written back in, so the order of the fields matters
// here. A row with two fields swapped would still be read, but the text coming back would differ
// from the kSame expectation.
TEST(FsTable, EveryRequest) {
  // Several numbers sit on a type's edge: 18446744073709551615 is 2^64-1 for file sizes and
  // last_modified, and 4294967295 is 2^32-1 for offset_blk. A detour through a double would round
  // the first one and break the row. The id of -1 shows that ids are signed.
  check_rows({
      {fs(R"({"t":"ReadEmptyDirs","c":{"dir":"/d","include_hidden":false}})"), kSame},
      {fs(R"({"t":"ReadDir","c":{"dir":"/d","include_hidden":true}})"), kSame},
      {fs(R"({"t":"RemoveDir","c":{"path":"/d","id":1,"recursive":true}})"), kSame},
      {fs(R"({"t":"RemoveFile","c":{"path":"/f","id":1,"file_num":2}})"), kSame},
      {fs(R"({"t":"CreateDir","c":{"path":"/d","id":1}})"), kSame},
      {fs(R"({"t":"NewWrite","c":{"path":"/d","id":1,"file_num":0,"files":[["a",3],["b",18446744073709551615]],"overwrite_detection":true,"total_size":4,"conn_id":7}})"),
       kSame},
      {fs(R"({"t":"CancelWrite","c":{"id":-1}})"), kSame},
      {fs(R"({"t":"WriteBlock","c":{"id":1,"file_num":2,"data":[1,2,255],"compressed":true}})"), kSame},
      {fs(R"({"t":"WriteDone","c":{"id":1,"file_num":2}})"), kSame},
      {fs(R"({"t":"WriteError","c":{"id":1,"file_num":2,"err":"disk full"}})"), kSame},
      {fs(R"({"t":"WriteOffset","c":{"id":1,"file_num":2,"offset_blk":4294967295}})"), kSame},
      {fs(R"({"t":"CheckDigest","c":{"id":1,"file_num":2,"file_size":3,"last_modified":18446744073709551615,"is_upload":true,"is_resume":false}})"),
       kSame},
      {fs(R"({"t":"SendConfirm","c":[8,1]})"), kSame},
      {fs(R"({"t":"Rename","c":{"id":1,"path":"/a","new_name":"b"}})"), kSame},
      {fs(R"({"t":"ReadFile","c":{"path":"/f","id":1,"file_num":0,"include_hidden":false,"conn_id":3,"overwrite_detection":true}})"),
       kSame},
      {fs(R"({"t":"CancelRead","c":{"id":1,"conn_id":3}})"), kSame},
      {fs(R"({"t":"SendConfirmForRead","c":{"id":1,"file_num":0,"skip":false,"offset_blk":9,"conn_id":3}})"), kSame},
      {fs(R"({"t":"ReadAllFiles","c":{"path":"/p","id":1,"include_hidden":true,"conn_id":3}})"), kSame},
  });
}

TEST(FsTable, FormsAndReadingRules) {
  // Expected text for the rows below that spell the same request differently. It keeps the written
  // field order, dir before include_hidden, whatever order the input used.
  const std::string read_dir = fs(R"({"t":"ReadDir","c":{"dir":"/d","include_hidden":true}})");
  const std::string read_file =
      fs(R"({"t":"ReadFile","c":{"path":"/f","id":1,"file_num":0,"include_hidden":false,"conn_id":3,"overwrite_detection":true}})");
  // The tag and content may come in either order, as a two-element array, or with the tag as
  // {"ReadFile":null}. Unknown members are dropped at both levels, and a "t" nested inside one is
  // not taken for the tag. Repeated tags, other letter case, absent fields and a field list given
  // as an array are refused. Numbers fail just past their range: 2147483648 is 2^31, one too many
  // for id, and 4294967296 is 2^32, one too many for offset_blk.
  check_rows({
      {fs(R"({"c":{"include_hidden":true,"dir":"/d"},"t":"ReadDir"})"), read_dir.c_str()},
      {fs(R"({"x":{"t":1},"t":"ReadDir","y":null,"c":{"dir":"/d","include_hidden":true,"z":[]}})"), read_dir.c_str()},
      {fs(R"(["ReadDir",{"dir":"/d","include_hidden":true}])"), read_dir.c_str()},
      {fs(R"(["ReadDir"])"), kRefused},
      {fs(R"(["ReadDir",{"dir":"/d","include_hidden":true},1])"), kRefused},
      {fs(R"({"t":{"ReadFile":null},"c":{"path":"/f","id":1,"file_num":0,"include_hidden":false,"conn_id":3,"overwrite_detection":true}})"),
       read_file.c_str()},
      {fs(R"({"t":"readDir","c":{"dir":"/d","include_hidden":true}})"), kRefused},
      {fs(R"({"t":"ReadDir","t":"ReadDir","c":{"dir":"/d","include_hidden":true}})"), kRefused},
      {fs(R"({"t":"ReadDir"})"), kRefused},
      {fs(R"({"c":{"dir":"/d","include_hidden":true}})"), kRefused},
      {fs(R"({"t":"ReadDir","c":["/d",true]})"), kRefused},
      {fs(R"("ReadDir")"), kRefused},
      {fs(R"({"t":"CancelRead","c":{"id":1}})"), kRefused},
      {fs(R"({"t":"RemoveDir","c":{}})"), kRefused},
      {fs(R"({"t":"RemoveDir","c":{"path":"/d","id":1}})"), kRefused},
      {fs(R"({"t":"RemoveDir","c":{"path":"/d","id":1,"recursive":false,"more":{"a":[1]}}})"),
       fs(R"({"t":"RemoveDir","c":{"path":"/d","id":1,"recursive":false}})").c_str()},
      {fs(R"({"t":"CancelWrite","c":{"id":2147483648}})"), kRefused},
      {fs(R"({"t":"WriteOffset","c":{"id":1,"file_num":2,"offset_blk":4294967296}})"), kRefused},
      {fs(R"({"t":"WriteOffset","c":{"id":1,"file_num":2,"offset_blk":-1}})"), kRefused},
      {fs(R"({"t":"CheckDigest","c":{"id":1,"file_num":2,"file_size":1.5,"last_modified":0,"is_upload":true,"is_resume":false}})"),
       kRefused},
      {fs(R"({"t":"CheckDigest","c":{"id":1,"file_num":2,"file_size":"5","last_modified":0,"is_upload":true,"is_resume":false}})"),
       kRefused},
  });
}

TEST(FsTable, BytesAndFileLists) {
  // Pastes data in as raw JSON, so one row can try an array, a string or null in the same place.
  auto block = [](const std::string& data) {
    return fs(R"({"t":"WriteBlock","c":{"id":1,"file_num":2,"data":)" + data + R"(,"compressed":false}})");
  };
  // Takes the whole files value as raw JSON; a well-formed one is an array of [name, size] pairs.
  auto new_write = [](const std::string& files) {
    return fs(R"({"t":"NewWrite","c":{"path":"/d","id":1,"file_num":0,"files":)" + files +
              R"(,"overwrite_detection":false,"total_size":0,"conn_id":7}})");
  };
  check_rows({
      {block("[]"), kSame},
      {block(R"("ab")"), block("[97,98]").c_str()},
      {block(R"("a\u00e9")"), block("[97,195,169]").c_str()},
      {block(R"("\ud800")"), kRefused},
      {block("[256]"), kRefused},
      {block("[-1]"), kRefused},
      {block("null"), kRefused},
      {fs(R"({"t":"SendConfirm","c":[]})"), kSame},
      {fs(R"({"t":"SendConfirm","c":"abc"})"), kRefused},
      {fs(R"({"t":"SendConfirm","c":[256]})"), kRefused},
      {new_write("[]"), kSame},
      {new_write(R"([["a"]])"), kRefused},
      {new_write(R"([["a",1,2]])"), kRefused},
      {new_write(R"([["a",-1]])"), kRefused},
      {new_write(R"([{"a":1}])"), kRefused},
      {new_write(R"({"a":1})"), kRefused},
  });
}

}  // namespace
}  // namespace ipc
