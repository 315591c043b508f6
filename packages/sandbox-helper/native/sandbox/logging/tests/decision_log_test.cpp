/*
 * Tests the decision log and its debug events: the exact JSON of a record, appending without
 * truncating, owner-only mode, the open-failure line on standard error, the label fallback, and
 * whole lines when two processes append to one file.
 */
#include "packages/sandbox-helper/native/sandbox/logging/decision_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <thread>

#include "packages/sandbox-helper/native/sandbox/logging/event_record.hpp"
#include "packages/sandbox-helper/native/sandbox/util/json_reader.hpp"
#include "packages/sandbox-helper/native/sandbox/util/json_writer.hpp"
#include "packages/sandbox-helper/native/sandbox/util/sha256_hex.hpp"
#include "platform/files.hpp"
#include "platform/proc.hpp"
#include "platform/testing/subprocess.hpp"
#include "platform/testing/temp_dir.hpp"

namespace sandbox {
namespace {

using platform::testing::TempDir;

// Yields "<unreadable>" so a failed read shows up in an assertion's message instead of ending the
// test.
std::string read_text(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  return text ? *text : "<unreadable>";
}

TEST(EventRecord, KeysInOrderAndEscapedMessage) {
  EventRecord record{"2026-03-01T08:15:02.250+00:00", "sbx-41-1", 41, "q\"b\\t\t\x01 \xC3\xA9"};
  EXPECT_EQ(
      write_json(record.to_json()),
      "{\"event\":\"debug\",\"timestamp\":\"2026-03-01T08:15:02.250+00:00\","
      "\"session_id\":\"sbx-41-1\",\"pid\":41,\"message\":\"q\\\"b\\\\t\\t\\u0001 \xC3\xA9\"}");
  // With no pid the key is still written, with the value null.
  record.pid.reset();
  EXPECT_NE(write_json(record.to_json()).find("\"pid\":null"), std::string::npos);
}

TEST(DecisionLog, AppendsWholeLinesOwnerOnlyWithoutTruncating) {
  TempDir dir;
  auto path = dir / "decisions.jsonl";
  // The existing line proves that opening appends instead of truncating.
  ASSERT_TRUE(platform::write_file(path, "earlier line\n"));
  {
    auto log = open_decision_log(path, "sbx-1-2");
    ASSERT_TRUE(log.file);
    EXPECT_EQ(log.pid, platform::current_process_id());
    log_event(log, "first");
    // Copying a DecisionLog copies the shared pointer, so both events go through one descriptor
    // and one mutex.
    DecisionLog copy = log;  // holders share the one file
    log_event(copy, "second");
  }
  std::string text = read_text(path);
  // rfind at position 0 is a prefix test: the old line must be followed at once by the first
  // record.
  ASSERT_EQ(text.rfind("earlier line\n{\"event\":\"debug\",\"timestamp\":\"", 0), 0u) << text;
  EXPECT_NE(text.find("\"session_id\":\"sbx-1-2\",\"pid\":"), std::string::npos);
  EXPECT_NE(text.find("\"message\":\"first\"}\n{"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\"message\":\"second\"}\n"));

  auto fresh = dir / "fresh.jsonl";
  (void)open_decision_log(fresh, "s");
  struct stat st;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DecisionLog, WithoutPathOrFileWritesNothing) {
  testing::internal::CaptureStderr();
  auto log = open_decision_log(std::nullopt, "s");
  log_event(log, "dropped");
  EXPECT_FALSE(log.file);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DecisionLog, OpenFailuresShowLabelAndDigestNeverThePath) {
  TempDir dir;
  // A FIFO that no process reads; opening it for appending is expected to fail with os error 6.
  ASSERT_TRUE(platform::testing::run({"mkfifo", (dir / "pipe").string()}).status == 0);
  struct Case {
    std::filesystem::path path;
    std::string label;
    std::string error;
  };
  // "missing/.." falls back to "decision.log" because its last component is ".."; the "d\xC3\xA9
  // x" case is created, so it expects no line at all.
  const Case cases[] = {
      {dir / "missing" / "log.jsonl", "log.jsonl", "No such file or directory (os error 2)"},
      {dir / "missing" / "..", "decision.log", "No such file or directory (os error 2)"},
      {dir.path(), dir.path().filename().string(), "Is a directory (os error 21)"},
      {dir / "d\xC3\xA9 x", "decision.log", ""},                         // created: no line
      {dir / "pipe", "pipe", "No such device or address (os error 6)"},  // FIFO, no reader
      {"/", "decision.log", "Is a directory (os error 21)"},
  };
  for (auto& c : cases) {
    testing::internal::CaptureStderr();
    auto log = open_decision_log(c.path, "s");
    std::string err = testing::internal::GetCapturedStderr();
    if (c.error.empty()) {
      EXPECT_TRUE(log.file);
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_FALSE(log.file) << c.path;
    // The whole line is compared, so the raw path can appear nowhere in it; only its digest and
    // label do.
    EXPECT_EQ(err, "sandbox: network decision log unavailable (label=" + c.label +
                       ", hash=" + sha256_hex(c.path.native()) + ", err=" + c.error + ")\n");
    // An event on a log without a file must write nothing and must not fail.
    log_event(log, "dropped");
  }
  // "a/./" drops the trailing "." and gives "a"; "./" keeps only "." and falls back; é becomes
  // "_"; an invalid 0xFF byte and an empty path both fall back.
  EXPECT_EQ(decision_log_label("a/./"), "a");
  EXPECT_EQ(decision_log_label("./"), "decision.log");
  EXPECT_EQ(decision_log_label("logs/d\xC3\xA9.log"), "d_.log");
  EXPECT_EQ(decision_log_label("logs/d\xFF.log"), "decision.log");
  EXPECT_EQ(decision_log_label(""), "decision.log");
}

// Two helper processes each append 10000 events to one file at the same time; the file must then
// hold exactly 20000 whole, parseable lines.
TEST(DecisionLog, TwoProcessesAppendingLeaveWholeLines) {
  TempDir dir;
  auto path = (dir / "shared.jsonl").string();
  constexpr int kEach = 10000;
  int status[2] = {-1, -1};
  std::thread writers[2];
  for (int w = 0; w < 2; ++w) {
    // Each thread starts a separate process, so the writers use their own descriptors and do not
    // share one mutex.
    writers[w] = std::thread([&, w] {
      status[w] = platform::testing::run(
                      {APPEND_HELPER_PATH, path, w == 0 ? "alpha" : "beta", std::to_string(kEach)})
                      .status;
    });
  }
  for (auto& t : writers) t.join();
  ASSERT_EQ(status[0], 0);
  ASSERT_EQ(status[1], 0);

  std::string text = read_text(path);
  ASSERT_TRUE(text.ends_with('\n'));
  std::map<std::string, int> next = {{"alpha", 0}, {"beta", 0}};
  size_t lines = 0;
  // The file was checked to end in '\n', so find never returns npos inside this loop.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    ++lines;
    JsonReader reader(line);
    auto record = reader.read_value(JsonKeys::as_written);
    // A line that mixed two records would fail to read as exactly one JSON value.
    ASSERT_TRUE(record && reader.finish()) << line;
    const std::string& message = *record->find("message")->as_string();
    // The writer is the text before the first space: for "beta 17", next["beta"] must be 17 when
    // this line is reached.
    std::string writer = message.substr(0, message.find(' '));
    // Each writer's lines come in the order it wrote them.
    EXPECT_EQ(message, writer + " " + std::to_string(next[writer]++));
  }
  EXPECT_EQ(lines, 2u * kEach);
  EXPECT_EQ(next["alpha"], kEach);
  EXPECT_EQ(next["beta"], kEach);
}

}  // namespace
}  // namespace sandbox
