// The window's flow without a toolkit: a fake window whose event loop is the test's thread,
// and real files.  What the real windows' tests cannot reach: the order in which clicks and
// files from outside meet, and the session ending while files wait.
#include "shell/window_flow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../core/scratch.h"
#include "dialogs/scripted_dialogs.h"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

// Scripted dialogs that run `while_open` while the open-file dialog is up.
class Dialogs : public dialogs::ScriptedDialogs {
 public:
  std::function<void()> while_open;
  std::int32_t OpenFileDialog(dialogs::OpenFileNameRecord& record) override {
    if (while_open) while_open();
    return ScriptedDialogs::OpenFileDialog(record);
  }
};

// A window that writes down what it is asked to do.  Calls posted from any thread wait until
// RunUntil runs them on the test's thread, as a window's event loop would.
class FakeWindow : public FlowWindow {
 public:
  std::vector<std::string> log;                    // "progress <text>", "box <text>", "ask <text>", "quit", ...
  std::function<void(const std::string&)> on_box;  // runs while a box is up
  std::function<bool(const std::string&)> answer = [](const std::string&) { return false; };
  int quits = 0;

  // Runs posted calls until `done` holds; fails after a minute without one.
  void RunUntil(const std::function<bool()>& done) {
    while (!done()) {
      std::function<void()> call;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ASSERT_TRUE(posted_cv_.wait_for(lock, std::chrono::minutes(1), [&] { return !posted_.empty(); }))
            << "nothing came to the window's thread";
        call = std::move(posted_.front());
        posted_.pop_front();
      }
      call();
    }
  }

  std::unique_ptr<Worker> StartWorker(std::function<void()> work, std::function<void()> done) override {
    EXPECT_FALSE(working_) << "a second operation started while one ran";
    working_ = true;
    auto worker = std::make_unique<ThreadWorker>();
    worker->thread = std::thread([this, work = std::move(work), done = std::move(done)] {
      work();
      Post([this, done] {
        working_ = false;
        done();
      });
    });
    return worker;
  }
  void Post(std::function<void()> call) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      posted_.push_back(std::move(call));
    }
    posted_cv_.notify_all();
  }
  void SetInputEnabled(bool enabled) override { log.push_back(enabled ? "input on" : "input off"); }
  void OpenProgress(const std::string& text) override { log.push_back("progress " + text); }
  void SetProgress(int) override {}
  void CloseProgress() override { log.push_back("progress closed"); }
  void ShowBox(const std::string& text) override {
    log.push_back("box " + text);
    if (on_box) on_box(text);
  }
  bool AskBox(const std::string& text) override {
    log.push_back("ask " + text);
    return answer(text);
  }
  void Quit() override {
    log.push_back("quit");
    ++quits;
  }
  std::int32_t DialogOwner() override { return 7; }

 private:
  struct ThreadWorker : Worker {
    std::thread thread;
    ~ThreadWorker() override { thread.join(); }
  };
  std::mutex mutex_;
  std::condition_variable posted_cv_;
  std::deque<std::function<void()>> posted_;
  bool working_ = false;  // on the window's thread: from StartWorker to its `done`
};

class WindowFlowTest : public ::testing::Test {
 protected:
  WindowFlowTest() { flow.SetThreads(1); }

  void Choose(const std::string& path) {
    dialogs.open_answer.confirm = true;
    dialogs.open_answer.path = path;
    dialogs.open_answer.title = fs::path(path).filename().string();
  }
  // The log's lines that begin with `head`.
  std::vector<std::string> Lines(const std::string& head) const {
    std::vector<std::string> lines;
    for (const auto& line : window.log) {
      if (line.rfind(head, 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  testing::Scratch scratch;
  FakeWindow window;
  Dialogs dialogs;
  WindowFlow flow{window, dialogs};
};

TEST_F(WindowFlowTest, OneOperationAtATimeClickFirstThenFilesFromOutsideInTheirOrder) {
  Choose(scratch.Write("a.txt", "the first file, chosen with the button"));
  const std::string b = scratch.Write("b.txt", "given while the dialog was up");
  const std::string c = scratch.Write("c.txt", "given with b");
  const std::string d = scratch.Write("d.txt", "given while a ran");
  const std::string missing = scratch.path("missing.txt");  // its failure is told after the operation
  dialogs.while_open = [&] { flow.OpenFiles({b, c}); };
  std::vector<bool> clicks_taken;
  window.on_box = [&](const std::string&) { clicks_taken.push_back(flow.Click(Operation::Decompress)); };

  ASSERT_TRUE(flow.Click(Operation::Compress));
  EXPECT_TRUE(flow.busy());
  EXPECT_FALSE(flow.Click(Operation::Decompress)) << "a second click while the first one runs";
  flow.OpenFiles({d, missing});
  EXPECT_TRUE(flow.filesPending());
  window.RunUntil([&] { return flow.idle(); });

  EXPECT_EQ(dialogs.open_calls.size(), 1u) << "a refused click opened the dialog";
  EXPECT_EQ(Lines("progress C"),
            (std::vector<std::string>{"progress Compressing a.txt\u2026", "progress Compressing b.txt\u2026",
                                      "progress Compressing c.txt\u2026", "progress Compressing d.txt\u2026",
                                      "progress Compressing missing.txt\u2026"}));
  const auto boxes = Lines("box ");
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[4].rfind("box The file was not compressed", 0), 0u) << boxes[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string name = std::string(1, static_cast<char>('a' + i)) + ".qzf";
    EXPECT_TRUE(boxes[i].ends_with("Written: " + scratch.path(name))) << boxes[i];
  }
  EXPECT_EQ(clicks_taken, std::vector<bool>(5, false)) << "a click was taken while a box was up";
  EXPECT_FALSE(flow.filesPending());
  EXPECT_EQ(window.quits, 0);
  EXPECT_EQ(scratch.Snapshot().size(), 4u);  // a.qzf .. d.qzf, the inputs deleted
}

TEST_F(WindowFlowTest, TheSessionEndingDuringTheReplaceQuestionAnswersNoAndDropsFilesNotStarted) {
  const std::string source = scratch.Write("report.txt", "the new text");
  // An earlier container of this very file: the operation asks before replacing it.
  scratch.Write("report.qzf", std::string("KRVMtxt\x05\x00\x00\x00", 11) + "older");
  const std::string later = scratch.Write("later.txt", "given from outside, not started yet");
  const auto before = scratch.Snapshot();
  // The session ends while the question is up, and a Yes comes after it: no one gave it.
  window.answer = [&](const std::string&) {
    flow.EndSession();
    return true;
  };
  Choose(source);
  ASSERT_TRUE(flow.Click(Operation::Compress));
  flow.OpenFiles({later});
  window.RunUntil([&] { return window.quits > 0; });

  EXPECT_EQ(scratch.Snapshot(), before);
  EXPECT_TRUE(Lines("box ").empty()) << Lines("box ").front();
  EXPECT_EQ(Lines("progress ").size(), 2u) << "only the click's file started (and its progress closed)";
  ASSERT_GE(window.log.size(), 2u);
  EXPECT_EQ(window.log.back(), "quit") << "the program ended before the operation had stopped";
  EXPECT_EQ(window.quits, 1);
  EXPECT_FALSE(flow.filesPending());
  EXPECT_FALSE(flow.busy());
}

}  // namespace
}  // namespace velmora::shell
