// Reading outside files: only regular files are read, anything else is
// refused at once with a reason (a FIFO without a writer would otherwise
// block the reader forever), and /proc files, which claim a size of 0, are
// read to their end.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/sys_mem.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace platform_fs_test {

using testing_support::Temp_Dir;

TEST(ReadFile, OnlyRegularFilesAreRead) {
  Temp_Dir dir;
  const std::string fifo = dir.fifo("pipe");
  struct Case {
    std::string path;
    std::optional<std::string> want;
    int error;  // when nothing is read
    const char* error_text;
  } cases[] = {
      {dir.write("plain.txt", "line one\nline two\n"), "line one\nline two\n", 0, ""},
      {dir.write("empty.txt", ""), "", 0, ""},
      {fifo, std::nullopt, fs_util::kNotRegularFile, "not a regular file"},
      {"/dev/null", std::nullopt, fs_util::kNotRegularFile, "not a regular file"},
      {dir.path(), std::nullopt, EISDIR, "Is a directory"},
      {dir.file("missing.txt"), std::nullopt, ENOENT, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int error = 0;
    std::optional<std::string> got;
    EXPECT_TRUE(testing_support::returns_despite_fifo(fifo, [&] { got = fs_util::read_file(c.path, SIZE_MAX, &error); }));
    EXPECT_EQ(got, c.want);
    if (!c.want) {
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(fs_util::read_error_text(error), c.error_text);
    }
  }
}

TEST(ReadFile, ProcFilesAreReadToTheirEnd) {
  // /proc/self/status claims 0 bytes; its lines are there all the same.
  std::optional<std::string> status = fs_util::read_file("/proc/self/status");
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->find("\nVmRSS:"), std::string::npos);
  EXPECT_GT(proc_kb_field("/proc/self/status", "VmRSS:"), 0);
}

}  // namespace platform_fs_test
}  // namespace
