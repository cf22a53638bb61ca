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
  // "progress <text>", "line <text>", "box <text>", "ask <text>" (with the "to all" answers:
  // "ask all <text>"), "quit", ...
  std::vector<std::string> log;
  std::function<void(const std::string&)> on_box;   // runs while a box is up
  std::function<void(const std::string&)> on_line;  // runs when the progress line is set
  std::function<ReplaceAnswer(const std::string&)> answer = [](const std::string&) { return ReplaceAnswer::No; };
  std::vector<int> bar;  // what the progress bar was set to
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

  std::unique_ptr<Worker> StartWorker(std::function<Outcome()> work, std::function<void(Outcome)> done) override {
    EXPECT_FALSE(working_) << "a second operation started while one ran";
    working_ = true;
    auto worker = std::make_unique<ThreadWorker>();
    worker->thread = std::thread([this, work = std::move(work), done = std::move(done)] {
      auto outcome = std::make_shared<Outcome>(work());
      Post([this, done, outcome] {
        working_ = false;
        done(std::move(*outcome));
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
  void OpenProgress(const std::string& text) override {
    log.push_back("progress " + text);
    if (on_line) on_line(text);
  }
  void SetProgress(int permille) override { bar.push_back(permille); }
  void SetProgressText(const std::string& text) override {
    log.push_back("line " + text);
    if (on_line) on_line(text);
  }
  void CloseProgress() override { log.push_back("progress closed"); }
  void ShowBox(const std::string& text) override {
    log.push_back("box " + text);
    if (on_box) on_box(text);
  }
  ReplaceAnswer AskBox(const std::string& text, bool offer_all) override {
    log.push_back((offer_all ? "ask all " : "ask ") + text);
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
  const std::string d = scratch.Write("d.txt", "given alone while a ran");
  const std::string missing = scratch.path("missing.txt");  // its failure is told after the operation
  dialogs.while_open = [&] { flow.OpenFiles({b, c}); };
  std::vector<bool> clicks_taken;
  window.on_box = [&](const std::string&) { clicks_taken.push_back(flow.Click(Operation::Decompress)); };

  ASSERT_TRUE(flow.Click(Operation::Compress));
  EXPECT_TRUE(flow.busy());
  EXPECT_FALSE(flow.Click(Operation::Decompress)) << "a second click while the first one runs";
  flow.OpenFiles({d});
  flow.OpenFiles({missing});
  EXPECT_TRUE(flow.filesPending());
  window.RunUntil([&] { return flow.idle(); });

  EXPECT_EQ(dialogs.open_calls.size(), 1u) << "a refused click opened the dialog";
  // b and c, given together, run as one batch behind one progress dialog.
  EXPECT_EQ(Lines("progress "),
            (std::vector<std::string>{"progress Compressing a.txt\u2026", "progress closed",
                                      "progress Compressing file 1 of 2: b.txt\nThis file: 0%    All files: 0%",
                                      "progress closed", "progress Compressing d.txt\u2026", "progress closed",
                                      "progress Compressing missing.txt\u2026", "progress closed"}));
  ASSERT_FALSE(Lines("line Compressing file 2").empty());
  EXPECT_EQ(Lines("line Compressing file 2").front(),
            "line Compressing file 2 of 2: c.txt\nThis file: 0%    All files: 50%");
  const auto boxes = Lines("box ");
  ASSERT_EQ(boxes.size(), 4u);
  const auto written = [&](const std::string& name) {
    return "Written: " + scratch.path(name + ".qzf") + "\nThe original, " + name +
           ".txt, was replaced by this container.";
  };
  EXPECT_TRUE(boxes[0].ends_with(written("a"))) << boxes[0];
  EXPECT_EQ(boxes[1].rfind("box 2 files compressed, from 41 bytes to ", 0), 0u) << boxes[1];
  EXPECT_TRUE(boxes[2].ends_with(written("d"))) << boxes[2];
  EXPECT_EQ(boxes[3].rfind("box The file was not compressed", 0), 0u) << boxes[3];
  EXPECT_EQ(clicks_taken, std::vector<bool>(4, false)) << "a click was taken while a box was up";
  EXPECT_FALSE(flow.filesPending());
  EXPECT_EQ(window.quits, 0);
  EXPECT_EQ(scratch.Snapshot().size(), 4u);  // a.qzf .. d.qzf, the inputs deleted
}

// Files given together: one progress dialog whose bar runs once over them all, and one summary
// box, the files that were not done first.
TEST_F(WindowFlowTest, FilesGivenTogetherRunBehindOneProgressDialogAndEndInOneSummary) {
  const std::string one = scratch.Write("one.txt", testing::TextBytes(3000));
  const std::string junk = scratch.Write("junk.qzf", "not a container, though named like one");
  const std::string two = scratch.Write("two.log", testing::TextBytes(5000));
  const std::string missing = scratch.path("missing.txt");
  // A container to restore: made from a file that then leaves.
  const std::string packed_source = scratch.Write("packed.md", testing::TextBytes(700));
  Choose(packed_source);
  ASSERT_TRUE(flow.Click(Operation::Compress));
  window.RunUntil([&] { return flow.idle(); });
  const std::string packed = scratch.path("packed.qzf");
  const auto payload = [&](const std::string& name) { return fs::file_size(scratch.path(name)) - 11; };
  const auto packed_payload = payload("packed.qzf");
  window.log.clear();
  window.bar.clear();

  flow.OpenFiles({one, junk, two, missing, packed});
  window.RunUntil([&] { return flow.idle(); });

  EXPECT_EQ(Lines("progress "),
            (std::vector<std::string>{"progress Compressing file 1 of 5: one.txt\nThis file: 0%    All files: 0%",
                                      "progress closed"}));
  EXPECT_EQ(Lines("input "), (std::vector<std::string>{"input off", "input on"}));
  // Each file starts with its verb, its place, and the batch's share done before it.
  const auto started = [&] {
    std::vector<std::string> lines;
    for (const auto& line : Lines("line ")) {
      if (line.find("This file: 0% ") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }();
  EXPECT_EQ(started,
            (std::vector<std::string>{"line Restoring file 2 of 5: junk.qzf\nThis file: 0%    All files: 20%",
                                      "line Compressing file 3 of 5: two.log\nThis file: 0%    All files: 40%",
                                      "line Compressing file 4 of 5: missing.txt\nThis file: 0%    All files: 60%",
                                      "line Restoring file 5 of 5: packed.qzf\nThis file: 0%    All files: 80%"}));
  for (std::size_t i = 1; i < window.bar.size(); ++i)
    EXPECT_LE(window.bar[i - 1], window.bar[i]) << "the bar went back";

  const std::string expected = "box " + junk + "\nThis file is not a compressed container.\n\n" + missing +
                               "\nNot compressed; every file was left as it was: cannot open: No such file or "
                               "directory.\n\n"
                               "2 files compressed, from 8000 bytes to " +
                               std::to_string(payload("one.qzf") + payload("two.qzf")) +
                               " bytes; each original was replaced by its container.\n"
                               "1 file restored, from " +
                               std::to_string(packed_payload) +
                               " bytes to 700 bytes; the container was replaced by its file.";
  EXPECT_EQ(Lines("box "), std::vector<std::string>{expected});
  EXPECT_EQ(testing::Scratch::Read(junk), "not a container, though named like one");
  EXPECT_EQ(testing::Scratch::Read(scratch.path("packed.md")), testing::TextBytes(700));
}

// A container that could not take the name a user looks for (report.qzf for report.txt) is
// named with the reason, in a file's own box and in a batch's summary; one under its expected
// name gets no such line.
TEST_F(WindowFlowTest, AnOutputNotUnderItsExpectedNameIsToldWhereItWent) {
  scratch.Write("report.qzf", "someone else's file, no container");
  const std::string report = scratch.Write("report.txt", testing::TextBytes(500));
  const std::string other = scratch.Write("other.txt", testing::TextBytes(400));
  const std::string why = "report.qzf is taken by something else, so the container was given this name.";

  flow.OpenFiles({report});
  window.RunUntil([&] { return flow.idle(); });
  auto boxes = Lines("box ");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].ends_with("\n\nWritten: " + scratch.path("report.txt.qzf") + "\n" + why +
                                 "\nThe original, report.txt, was replaced by this container."))
      << boxes[0];

  // The same in a batch, where only the file whose name is not the expected one is named.
  scratch.Write("report.txt", testing::TextBytes(500));
  std::filesystem::remove(scratch.path("report.txt.qzf"));
  window.log.clear();
  flow.OpenFiles({other, report});
  window.RunUntil([&] { return flow.idle(); });
  boxes = Lines("box ");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].ends_with("; each original was replaced by its container.\nreport.txt: Written to " +
                                 scratch.path("report.txt.qzf") + ", because report.qzf is taken by something else."))
      << boxes[0];
  EXPECT_EQ(boxes[0].find("other.txt"), std::string::npos) << boxes[0];
  EXPECT_EQ(testing::Scratch::Read(scratch.path("report.qzf")), "someone else's file, no container");
}

// The replace question in a batch comes file by file, offering the "to all" answers while more
// files remain; such an answer stands for the rest without asking again.
TEST_F(WindowFlowTest, InABatchTheReplaceQuestionOffersAnswersForAllWhileFilesRemain) {
  using A = ReplaceAnswer;
  const struct {
    const char* name;
    std::vector<A> answers;  // given in turn
    std::vector<std::string> asked;
    std::vector<bool> replaced;
    std::string summary_end;
  } cases[] = {
      {"one by one",
       {A::Yes, A::No, A::Yes},
       {"ask all ", "ask all ", "ask "},
       {true, false, true},
       "; each original was replaced by its container.\n1 file was left as it was, as you answered."},
      {"yes to all", {A::YesToAll}, {"ask all "}, {true, true, true}, "; each original was replaced by its container."},
      {"no, then no to all",
       {A::No, A::NoToAll},
       {"ask all ", "ask all "},
       {false, false, false},
       "No file was compressed or restored.\n3 files were left as they were, as you answered."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Scratch folder;
    std::vector<std::string> sources;
    for (const char* name : {"a", "b", "c"}) {
      sources.push_back(folder.Write(std::string(name) + ".txt", std::string("new text of ") + name));
      // An earlier container of this very file: replacing it needs a Yes.
      folder.Write(std::string(name) + ".qzf", std::string("KRVMtxt\x05\x00\x00\x00", 11) + "older");
    }
    window.log.clear();
    std::size_t asked = 0;
    window.answer = [&](const std::string& text) {
      EXPECT_EQ(text.rfind(folder.path(std::string(1, static_cast<char>('a' + asked))) + ".qzf already exists.", 0), 0u)
          << text;
      return c.answers.at(asked++);
    };
    flow.OpenFiles(sources);
    window.RunUntil([&] { return flow.idle(); });

    std::vector<std::string> questions;
    for (const auto& line : Lines("ask")) questions.push_back(line.substr(0, line.find('/')));
    EXPECT_EQ(questions, c.asked);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const std::string container =
          testing::Scratch::Read(folder.path(std::string(1, static_cast<char>('a' + i))) + ".qzf");
      EXPECT_EQ(container.ends_with("older"), !c.replaced[i]) << i;
      EXPECT_EQ(fs::exists(sources[i]), !c.replaced[i]) << i;
    }
    const auto boxes = Lines("box ");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].ends_with(c.summary_end)) << boxes[0];
  }
}

// Cancel stops the batch: the file at hand is left as it was and the rest are not started.  The
// summary tells what was done before; a batch cancelled in its first file needs no box.
TEST_F(WindowFlowTest, CancelStopsTheBatchAndLeavesTheFileAtHandAsItWas) {
  const struct {
    const char* name;
    std::vector<std::string> order;  // the files as given
    std::string cancel_at;           // the progress line's start that the user cancels at
    std::vector<std::string> boxes;
  } cases[] = {
      {"in the second file",
       {"first.txt", "large.txt", "last.txt"},
       "Compressing file 2 of 3",
       {"box 1 file compressed, from 20 bytes to 26 bytes; the original was replaced by its container.\n"
        "Cancelled: 2 files were left as they were."}},
      {"in the first file", {"large.txt", "first.txt", "last.txt"}, "Compressing file 1 of 3", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Scratch folder;
    folder.Write("first.txt", "a small file, first.");
    const std::string large = folder.Write("large.txt", testing::TextBytes(8 << 20));
    const std::string last = folder.Write("last.txt", "never started");
    window.log.clear();
    window.on_line = [&](const std::string& line) {
      if (line.starts_with(c.cancel_at)) flow.Cancel();
    };
    std::vector<std::string> paths;
    for (const auto& name : c.order) paths.push_back(folder.path(name));
    flow.OpenFiles(paths);
    window.RunUntil([&] { return flow.idle(); });
    window.on_line = nullptr;
    EXPECT_EQ(Lines("box "), c.boxes);
    EXPECT_EQ(testing::Scratch::Read(large), testing::TextBytes(8 << 20));
    EXPECT_EQ(testing::Scratch::Read(last), "never started");
    EXPECT_FALSE(fs::exists(folder.path("large.qzf")));
    EXPECT_FALSE(fs::exists(folder.path("last.qzf")));
  }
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
    return ReplaceAnswer::Yes;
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
