/*
 * Plays the core's side of the bridge with canned answers and counts what crosses it. Argument
 * records are allocated here by the new_* functions and freed by the wire_probe_* call that
 * receives them; synchronous results go the other way and come back through free_WireSyncReturn.
 * Asynchronous replies are built as Val trees and sent through the function that
 * store_ui_post_cobject stored, either on the calling thread or on one started by on_thread. Those
 * threads stay in g_threads until probe_join_threads collects them.
 */
#include "bridge_probe.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "corvalis_core/wire_records.h"

using WireSyncReturn = NativeValueRecord*;

namespace {

std::atomic<NativePostFunction> g_post{nullptr};
std::atomic<int64_t> g_live_args{0};
std::atomic<int64_t> g_sync_results{0};
std::atomic<int64_t> g_sync_frees{0};
std::atomic<int64_t> g_stream_port{0};
// -1 until wire_probe_async_twice has run, then 1 or 0 for whether its second post was accepted.
std::atomic<int> g_second_accepted{-1};
// Guards g_args, g_calls and g_threads. It is not recursive, so count_call, on_thread and
// probe_join_threads must not be called with it held.
std::mutex g_mutex;
ProbeArgs g_args;
std::map<std::string, int64_t> g_calls;
// A std::thread destroyed while still joinable ends the program, so these have to be joined before
// the vector goes.
std::vector<std::thread> g_threads;

void count_call(const char* symbol) {
  std::lock_guard lock(g_mutex);
  ++g_calls[symbol];
}

// A value tree that becomes a record tree for posting or returning.
struct Val;
using List = std::vector<Val>;
struct Val {
  std::variant<std::nullptr_t, bool, int32_t, int64_t, double, std::string, List> v;
  Val(std::nullptr_t = nullptr) : v(nullptr) {}
  Val(bool b) : v(b) {}
  Val(int32_t i) : v(i) {}
  Val(int64_t i) : v(i) {}
  // Without this overload a string literal would become a bool, because pointer to bool is a
  // standard conversion and is preferred to building a std::string.
  Val(const char* s) : v(std::string(s)) {}
  Val(std::string s) : v(std::move(s)) {}
  Val(List l) : v(std::move(l)) {}
};

NativeValueRecord* build(const Val& val) {
  auto* r = static_cast<NativeValueRecord*>(std::calloc(1, sizeof(NativeValueRecord)));
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::nullptr_t>) {
          r->kind = kNativeNull;
        } else if constexpr (std::is_same_v<X, bool>) {
          r->kind = kNativeBool;
          r->value.as_bool = x;
        } else if constexpr (std::is_same_v<X, int32_t>) {
          r->kind = kNativeInt32;
          r->value.as_int32 = x;
        } else if constexpr (std::is_same_v<X, int64_t>) {
          r->kind = kNativeInt64;
          r->value.as_int64 = x;
        } else if constexpr (std::is_same_v<X, double>) {
          r->kind = kNativeDouble;
          r->value.as_double = x;
        } else if constexpr (std::is_same_v<X, std::string>) {
          r->kind = kNativeText;
          r->value.as_text = strdup(x.c_str());
        } else {
          r->kind = kNativeList;
          r->value.as_list.length = static_cast<intptr_t>(x.size());
          // One slot more than needed, so that an empty list does not ask calloc for zero bytes,
          // which may return null.
          r->value.as_list.values =
              static_cast<NativeValueRecord**>(std::calloc(x.size() + 1, sizeof(NativeValueRecord*)));
          for (size_t i = 0; i < x.size(); ++i) r->value.as_list.values[i] = build(x[i]);
        }
      },
      val.v);
  return r;
}

// Undoes build: children are freed before the array that points to them. It relies on calloc and
// strdup having made each part.
void destroy(NativeValueRecord* r) {
  if (!r) return;
  if (r->kind == kNativeText) std::free(r->value.as_text);
  if (r->kind == kNativeList) {
    for (intptr_t i = 0; i < r->value.as_list.length; ++i) destroy(r->value.as_list.values[i]);
    std::free(r->value.as_list.values);
  }
  std::free(r);
}

// Posts through the engine's post function; the record stays ours.
bool post(int64_t port, const Val& val) {
  // With no function stored, the reply counts as refused and no record is built.
  auto fn = g_post.load();
  if (!fn) return false;
  NativeValueRecord* r = build(val);
  const bool ok = fn(port, r);
  // Freed whether or not the post was accepted, so the record is valid only while fn runs.
  destroy(r);
  return ok;
}

// Replies from a thread of the core's own, as the real core does.
template <class Fn>
void on_thread(Fn&& fn) {
  std::lock_guard lock(g_mutex);
  g_threads.emplace_back(std::forward<Fn>(fn));
}

// A negative length gives null and is not counted. Length 0 still allocates one element but keeps
// len at 0, so an empty argument stays distinct from a null one.
template <class Record, class Element>
Record* new_record(int32_t len) {
  if (len < 0) return nullptr;
  auto* record = static_cast<Record*>(std::calloc(1, sizeof(Record)));
  record->ptr = static_cast<Element*>(std::calloc(len == 0 ? 1 : static_cast<size_t>(len), sizeof(Element)));
  record->len = len;
  ++g_live_args;
  return record;
}

// Frees the record and its array, not what the array's elements point to. A string list of three
// texts counts as four live records: text_of takes back the three, and a last call takes back the
// list.
template <class Record>
void take_back(Record* record) {
  if (!record) return;
  std::free(record->ptr);
  std::free(record);
  --g_live_args;
}

// Consumes the record, which must not be used afterwards. The text is read by length, not up to a
// terminator, and null reads as empty.
std::string text_of(wire_uint_8_list* record) {
  std::string out = record ? std::string(reinterpret_cast<const char*>(record->ptr), static_cast<size_t>(record->len)) : "";
  take_back(record);
  return out;
}

// Builds [payload, ok] and counts it; the caller owes one free_WireSyncReturn for each result.
WireSyncReturn sync_return(const Val& payload, bool ok) {
  ++g_sync_results;
  return build(List{payload, ok});
}

}  // namespace

extern "C" {

PROBE_EXPORT wire_uint_8_list* new_uint_8_list_0(int32_t len) { return new_record<wire_uint_8_list, uint8_t>(len); }
PROBE_EXPORT wire_int_32_list* new_int_32_list_0(int32_t len) { return new_record<wire_int_32_list, int32_t>(len); }
PROBE_EXPORT wire_StringList* new_StringList_0(int32_t len) {
  return new_record<wire_StringList, wire_uint_8_list*>(len);
}

PROBE_EXPORT void free_WireSyncReturn(WireSyncReturn result) {
  ++g_sync_frees;
  destroy(result);
}

PROBE_EXPORT void store_ui_post_cobject(NativePostFunction post_fn) {
  count_call("store_ui_post_cobject");
  g_post.store(post_fn);
}

PROBE_EXPORT void wire_probe_describe_args(int64_t port, wire_uint_8_list* text, wire_uint_8_list* opt_text,
                                           wire_StringList* list, wire_int_32_list* ints, bool flag, int32_t i32,
                                           uintptr_t word, uint32_t u32, wire_uint_8_list* uuid) {
  count_call("wire_probe_describe_args");
  // Starts zeroed, and the text copies below stop one byte short of their buffers, so the stored
  // text stays terminated even when cut.
  ProbeArgs a{};
  a.text_is_null = text == nullptr;
  if (text) {
    a.text_len = text->len;
    std::memcpy(a.text, text->ptr, std::min<size_t>(static_cast<size_t>(text->len), sizeof a.text - 1));
  }
  a.opt_text_is_null = opt_text == nullptr;
  // -1 marks a null optional text, 0 an empty one.
  a.opt_text_len = opt_text ? opt_text->len : -1;
  a.list_is_null = list == nullptr;
  if (list) {
    a.list_len = list->len;
    std::string joined;
    for (int32_t i = 0; i < list->len; ++i) {
      if (i) joined += '|';
      joined += text_of(list->ptr[i]);
    }
    std::strncpy(a.list_joined, joined.c_str(), sizeof a.list_joined - 1);
  }
  if (ints) {
    a.ints_len = ints->len;
    // At most 8 values are copied while ints_len keeps the full length: 10 integers give ints_len
    // 10 and the first 8 values.
    std::memcpy(a.ints, ints->ptr, sizeof(int32_t) * std::min<size_t>(static_cast<size_t>(ints->len), 8));
  }
  a.flag = flag;
  a.i32 = i32;
  a.word = word;
  a.u32 = u32;
  if (uuid) {
    a.uuid_len = uuid->len;
    std::memcpy(a.uuid, uuid->ptr, std::min<size_t>(static_cast<size_t>(uuid->len), 16));
  }
  take_back(text);
  take_back(opt_text);
  take_back(list);
  take_back(ints);
  take_back(uuid);
  {
    std::lock_guard lock(g_mutex);
    g_args = a;
  }
  // Posted after g_args is stored and the lock released, so probe_last_args already shows this
  // call when the reply arrives.
  post(port, List{int32_t{0}, nullptr});
}

// Replies on the core's thread as `kind` says: ok, error, closed, badtag, notlist, badkind.
PROBE_EXPORT void wire_probe_async_reply(int64_t port, wire_uint_8_list* kind_record) {
  count_call("wire_probe_async_reply");
  std::string kind = text_of(kind_record);
  // `kind` is captured as a copy, since its record is already freed and the thread may outlive
  // this call. An unlisted kind posts nothing.
  on_thread([port, kind] {
    if (kind == "ok") post(port, List{int32_t{0}, "fine"});
    if (kind == "error") post(port, List{int32_t{1}, "CORE", "the core said no", List{"detail", int32_t{7}}});
    if (kind == "closed") post(port, List{int32_t{2}});
    if (kind == "badtag") post(port, List{int32_t{9}, "x"});
    if (kind == "notlist") post(port, Val("plain"));
    if (kind == "badkind") post(port, List{int32_t{0}, int32_t{42}});
  });
}

PROBE_EXPORT void wire_probe_async_twice(int64_t port) {
  count_call("wire_probe_async_twice");
  post(port, List{int32_t{0}, "first"});
  // Both posts run on the calling thread, so the result is known when this function returns.
  g_second_accepted = post(port, List{int32_t{0}, "second"}) ? 1 : 0;
}

PROBE_EXPORT void wire_probe_async_echo_int(int64_t port, int32_t value) {
  post(port, List{int32_t{0}, value});
}

// [text, true]; "fail" gives ["it failed", false]; "badkind" gives [42, true];
// "badshape" gives a record that is not [payload, ok].
PROBE_EXPORT WireSyncReturn wire_probe_sync_text(wire_uint_8_list* text_record) {
  count_call("wire_probe_sync_text");
  std::string text = text_of(text_record);
  if (text == "fail") return sync_return("it failed", false);
  if (text == "badkind") return sync_return(int32_t{42}, true);
  if (text == "badshape") {
    // Bypasses sync_return to get the wrong shape, so it has to count the result itself to match
    // the later free.
    ++g_sync_results;
    return build(List{"only one"});
  }
  return sync_return(text, true);
}

PROBE_EXPORT WireSyncReturn wire_probe_sync_short_text(void) { return sync_return("short", true); }

// Posts `count` items [0, "item <i>"], then ends: 0 with [2], 1 with an error, 2 not at all.
PROBE_EXPORT void wire_probe_stream(int64_t port, int32_t count, int32_t ending) {
  count_call("wire_probe_stream");
  // Stored before the thread starts, so probe_last_stream_port is current as soon as this call
  // returns.
  g_stream_port = port;
  on_thread([port, count, ending] {
    // Refused posts are ignored: the thread still sends the remaining items and the ending.
    for (int32_t i = 0; i < count; ++i) post(port, List{int32_t{0}, "item " + std::to_string(i)});
    if (ending == 0) post(port, List{int32_t{2}});
    if (ending == 1) post(port, List{int32_t{1}, "STREAM", "stream failed", nullptr});
  });
}

// `count` small integer items and the close message, all from one thread.
PROBE_EXPORT void wire_probe_stream_ints(int64_t port, int32_t count) {
  g_stream_port = port;
  on_thread([port, count] {
    for (int32_t i = 0; i < count; ++i) post(port, List{int32_t{0}, i});
    post(port, List{int32_t{2}});
  });
}

PROBE_EXPORT ProbeArgs probe_last_args(void) {
  std::lock_guard lock(g_mutex);
  return g_args;
}
PROBE_EXPORT int64_t probe_live_arg_records(void) { return g_live_args; }
PROBE_EXPORT int64_t probe_sync_results(void) { return g_sync_results; }
PROBE_EXPORT int64_t probe_sync_frees(void) { return g_sync_frees; }
PROBE_EXPORT void probe_count_sync_result(void) { ++g_sync_results; }
PROBE_EXPORT int64_t probe_calls(const char* symbol) {
  std::lock_guard lock(g_mutex);
  // find, unlike operator[], adds no entry for a symbol that was never called.
  auto it = g_calls.find(symbol);
  return it == g_calls.end() ? 0 : it->second;
}
PROBE_EXPORT int64_t probe_last_stream_port(void) { return g_stream_port; }
PROBE_EXPORT int probe_second_reply_accepted(void) { return g_second_accepted; }
PROBE_EXPORT void probe_join_threads(void) {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(g_mutex);
    threads.swap(g_threads);
  }
  // Joined without the lock, so a long wait here does not block callers that need g_mutex.
  for (auto& t : threads) t.join();
}
PROBE_EXPORT void probe_reset(void) {
  // Has to come before the lock, which it takes itself. Joining first also means no earlier reply
  // thread is still running when the state is cleared.
  probe_join_threads();
  std::lock_guard lock(g_mutex);
  g_calls.clear();
  g_args = ProbeArgs{};
  // The post function, the stream port and the argument and synchronous result totals carry over
  // from before the reset.
  g_second_accepted = -1;
}

}  // extern "C"
