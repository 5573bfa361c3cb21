#pragma once
// A file-transfer session of one window against the core library in this
// process: its file model, a window clock the test moves, overwrite answers
// the test scripts, and awaiting of the model's coroutines.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "fake_ui_clock.h"
#include "models/file_model.h"
#include "models/session_prompts.h"
#include "session_test_support.h"

namespace file_jobs_test {

// Starts `task` and keeps its result once it is there.
template <class T>
std::shared_ptr<std::optional<T>> launch(QCoro::Task<T> task) {
  auto out = std::make_shared<std::optional<T>>();
  [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> o) -> QCoro::Task<void> {
    *o = co_await t;
  }(std::move(task), out);
  return out;
}

// A task without a result is kept as whether it has ended.
inline std::shared_ptr<std::optional<bool>> launch(QCoro::Task<void> task) {
  auto out = std::make_shared<std::optional<bool>>();
  [](QCoro::Task<void> t, std::shared_ptr<std::optional<bool>> o) -> QCoro::Task<void> {
    co_await t;
    *o = true;
  }(std::move(task), out);
  return out;
}

// One scripted answer of the overwrite dialog.
struct Answer {
  std::optional<bool> decision;  // true OK, none Skip, false Cancel
  bool tick = false;             // "Do this for all conflicts"
};

class ScriptedPrompts : public ui::SessionPrompts {
 public:
  explicit ScriptedPrompts(std::deque<Answer>& answers, std::vector<QString>& asked)
      : answers_(answers), asked_(asked) {}
  QCoro::Task<std::optional<bool>> fileOverwriteConfirm(const QUuid&, QString title, QString content, bool, bool,
                                                        std::function<void(bool)> onRemember) override {
    asked_.push_back(title + ":" + content);
    if (answers_.empty()) co_return std::nullopt;
    Answer a = answers_.front();
    answers_.pop_front();
    onRemember(a.tick);
    co_return a.decision;
  }

 private:
  std::deque<Answer>& answers_;
  std::vector<QString>& asked_;
};

class FileJobsFixture : public session_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    clock_ = std::make_shared<dialogs_test::FakeUiClock>();
    if (fakeClock()) ui::setUiClock(ctx(), clock_);
  }
  // Tests against the peer's real answers keep the window's real clock.
  virtual bool fakeClock() const { return true; }

  // An aggregate that is not started: the test feeds its file events itself.
  ui::FFI& idle() {
    auto& ffi = make_ffi();
    ffi.setPrompts(std::make_unique<ScriptedPrompts>(answers_, asked_));
    return ffi;
  }

  static nlohmann::json evt(std::initializer_list<std::pair<const char*, QString>> fields) {
    nlohmann::json o = nlohmann::json::object();
    for (const auto& [k, v] : fields) o[k] = v.toStdString();
    return o;
  }

  static QString listing(const QString& path, int id = 0, const QString& entries = QStringLiteral("[]")) {
    return QStringLiteral(R"({"id":%1,"path":"%2","entries":%3})").arg(id).arg(path, entries);
  }

  std::shared_ptr<dialogs_test::FakeUiClock> clock_;
  std::deque<Answer> answers_;
  std::vector<QString> asked_;
};

inline void write_file(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

inline QByteArray read_file(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
  return f.readAll();
}

}  // namespace file_jobs_test
