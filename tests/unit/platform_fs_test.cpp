// Reading outside files: only regular files are read, anything else is
// refused at once with a reason (a FIFO without a writer would otherwise
// block the reader forever), and /proc files, which claim a size of 0, are
// read to their end. Writing the player's files: a full disk, a second
// writer, extended attributes and long chains of links never cost the old
// file or mix two texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// A tmpfs of its own under `dir`, of `kib` KiB and `inodes` inodes, there
// while this lives (unmounted on every way out). Mounting needs root; where
// it cannot be had, why_not() says why.
class Small_Tmpfs {
 public:
  Small_Tmpfs(const Temp_Dir& dir, int kib, int inodes) : path_(dir.file("mnt")) {
    if (::geteuid() != 0) {
      why_not_ = "mounting a small tmpfs needs root";
      return;
    }
    ::mkdir(path_.c_str(), 0755);
    const std::string options = "size=" + std::to_string(kib) + "k,nr_inodes=" + std::to_string(inodes) + ",mode=0755";
    if (::mount("qiv-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_not_ = std::string("mount of a tmpfs refused: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~Small_Tmpfs() {
    if (mounted_ && ::umount2(path_.c_str(), 0) != 0) ::umount2(path_.c_str(), MNT_DETACH);
  }
  Small_Tmpfs(const Small_Tmpfs&) = delete;
  Small_Tmpfs& operator=(const Small_Tmpfs&) = delete;
  const std::string& why_not() const { return why_not_; }
  std::string file(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
  std::string why_not_;
  bool mounted_ = false;
};

// Writes into `path` until the disk is full.
void fill_space(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
}

// Makes empty files in `dir` until no inode is left.
void fill_inodes(const std::string& dir) {
  for (int i = 0; i < 100000; ++i) {
    const int fd = ::open((dir + "/inode-" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ::close(fd);
  }
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A disk with no free inode or no free block (a small tmpfs, filled): a
// save that does not fit fails with the reason and leaves the old file as
// it was, byte for byte, and nothing beside it. Where there is no room for
// a temporary file the file is not rewritten in place instead (that is
// only for a folder that refuses a new file), and an in-place rewrite (a
// hard-linked file) makes room before it overwrites: a text that does not
// fit is refused whole; a shorter one, which needs no new block, is written.
TEST(WriteThrough, AFullDiskLeavesTheOldFileAsItWas) {
  const std::string old_short = "player=Ann\nvol_sfx=0.25\n";  // 24 bytes
  const std::string old_long(9000, 'o');
  struct Case {
    const char* name;
    bool hard_link;
    bool no_inode;
    bool no_block;
    bool long_old;
    size_t new_size;
    bool saved;
  } cases[] = {
      {"no inode nor block, one name", false, true, true, false, 10000, false},
      {"no inode, blocks to spare, one name", false, true, false, false, 10000, false},
      {"no block, an inode to spare, one name", false, false, true, false, 10000, false},
      {"no block, a hard link, a longer text", true, false, true, false, 10000, false},
      {"no inode nor block, a hard link, a longer text", true, true, true, false, 10000, false},
      {"no block, a hard link, a shorter text", true, false, true, true, 5000, true},
  };
  std::vector<std::string> not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Temp_Dir dir;
    const Small_Tmpfs disk(dir, 256, 64);
    if (!disk.why_not().empty()) {
      not_run.push_back(std::string(c.name) + " (" + disk.why_not() + ")");
      continue;
    }
    ASSERT_TRUE(std::filesystem::create_directories(disk.file("cfg")));
    ASSERT_TRUE(std::filesystem::create_directories(disk.file("fill")));
    const std::string path = disk.file("cfg/qiv-talvor.cfg");
    const std::string old_text = c.long_old ? old_long : old_short;
    ASSERT_TRUE(fs_util::write_file_atomic(path, old_text));
    if (c.hard_link) {
      ASSERT_EQ(::link(path.c_str(), disk.file("fill/second.cfg").c_str()), 0);
    }
    if (c.no_block) fill_space(disk.file("fill/blocks"));
    if (c.no_inode) fill_inodes(disk.file("fill"));
    const std::vector<std::string> before = names_in(disk.file("cfg"));

    const std::string text(c.new_size, 'n');
    int error = 0;
    EXPECT_EQ(fs_util::write_file_through(path, text, &error), c.saved);
    const std::string want = c.saved ? text : old_text;
    EXPECT_EQ(fs_util::read_file(path).value_or("(unreadable)"), want);
    if (c.hard_link) {
      EXPECT_EQ(fs_util::read_file(disk.file("fill/second.cfg")).value_or("(unreadable)"), want);
    }
    if (!c.saved) {
      EXPECT_EQ(error, ENOSPC);
      EXPECT_EQ(fs_util::read_error_text(error), "No space left on device");
    }
    EXPECT_EQ(names_in(disk.file("cfg")), before);  // nothing left beside it
  }
  if (!not_run.empty()) GTEST_SKIP() << testing_support::cases_not_run(not_run, std::size(cases));
}

// The file as a reader sees it that takes a shared lock (flock) on it, as
// the writer's exclusive one keeps it out while a save is under way.
std::string read_locked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(cannot open)";
  std::string out;
  if (::flock(fd, LOCK_SH) == 0) {
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

// Two programs save the same file at the same moment, many times, each its
// own text: the file ends as one of the two texts whole, never a mix, and
// every save succeeds. A reader that takes a shared lock on the file while
// they write sees one text whole or the old one, never a part. A
// hard-linked file is rewritten in place, under a lock on it; a file
// replaced through a temporary file holds a lock on that temporary file, so
// neither save takes the other's temporary file for one a killed save left.
TEST(WriteThrough, TwoWritersNeverMixTheirTexts) {
  const std::string old_text = "old\n";
  const std::string text_a = std::string(300000, 'a') + "\n";
  const std::string text_b = std::string(170000, 'b') + "\n";
  struct Case {
    const char* name;
    bool hard_link;
  } cases[] = {{"a hard-linked file, rewritten in place", true}, {"a file replaced through a temporary file", false}};
  constexpr int kTrials = 20;
  constexpr int kSavesEach = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Temp_Dir dir;
    const std::string path = dir.write("cfg/qiv-talvor.cfg", old_text);
    if (c.hard_link) {
      ASSERT_EQ(::link(path.c_str(), dir.file("second.cfg").c_str()), 0);
    }
    int mixed = 0;
    int seen_mixed = 0;
    int seen = 0;
    int failed = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      int go[2];
      ASSERT_EQ(::pipe(go), 0);
      pid_t writers[2];
      for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
          ::close(go[1]);
          char byte = 0;
          (void)!::read(go[0], &byte, 1);  // released together: the pipe closes
          bool ok = true;
          for (int i = 0; i < kSavesEach; ++i) ok = fs_util::write_file_through(path, w ? text_b : text_a) && ok;
          ::_exit(ok ? 0 : 1);
        }
      }
      ::close(go[0]);
      ::close(go[1]);
      // Read while they write, until both have ended (each save is bounded).
      for (int running = 2; running > 0;) {
        const std::string now = read_locked(path);
        ++seen;
        if (now != text_a && now != text_b && now != old_text) ++seen_mixed;
        for (pid_t& writer : writers) {
          int status = 0;
          if (writer <= 0 || ::waitpid(writer, &status, WNOHANG) != writer) continue;
          if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
          writer = 0;
          --running;
        }
      }
      const std::string got = fs_util::read_file(path).value_or("");
      if (got != text_a && got != text_b) ++mixed;
      if (c.hard_link) {
        EXPECT_EQ(fs_util::read_file(dir.file("second.cfg")).value_or(""), got);
      }
    }
    EXPECT_EQ(mixed, 0) << "of " << kTrials << " trials";
    EXPECT_EQ(seen_mixed, 0) << "of " << seen << " reads while they wrote";
    EXPECT_EQ(failed, 0) << "writers whose saves failed, of " << 2 * kTrials;
    EXPECT_EQ(names_in(dir.file("cfg")), std::vector<std::string>{"qiv-talvor.cfg"});
  }
}

// A POSIX ACL as the system keeps it (system.posix_acl_access): entries of
// tag, permission bits and id, after a version word.
std::string acl_value(const std::vector<std::array<uint32_t, 3>>& entries) {
  std::string v;
  const auto put = [&v](uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v += char((x >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  for (const auto& [tag, perm, id] : entries) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  }
  return v;
}

constexpr uint32_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclMask = 0x10, kAclOther = 0x20;
constexpr uint32_t kAclNoId = 0xFFFFFFFF;

// Every extended attribute of `path`, name and value, in name order.
std::vector<std::pair<std::string, std::string>> xattrs_of_path(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string names(size_t(std::max<ssize_t>(::llistxattr(path.c_str(), nullptr, 0), 0)), '\0');
  names.resize(size_t(std::max<ssize_t>(::llistxattr(path.c_str(), names.data(), names.size()), 0)));
  for (size_t at = 0; at < names.size();) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    std::string value(size_t(std::max<ssize_t>(::lgetxattr(path.c_str(), name.c_str(), nullptr, 0), 0)), '\0');
    value.resize(size_t(std::max<ssize_t>(::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size()), 0)));
    out.emplace_back(name, value);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A file with extended attributes or an ACL keeps them, and its mode, when
// saved: its group does not gain the ACL mask's write bit. The temporary
// file gets them before the rename, so the file is still replaced whole (a
// new inode). A file in a folder with a default ACL, which a new file there
// inherits, stays without one when it had none. Cases the file system here
// cannot set up are counted and skipped.
TEST(WriteThrough, AFileKeepsItsExtendedAttributesAndAcl) {
  // user::rw-, user:nobody:rw-, group::r--, mask::rw-, other::---: mode 0660.
  const std::string acl = acl_value({{kAclUserObj, 6, kAclNoId},
                                     {kAclUser, 6, 65534},
                                     {kAclGroupObj, 4, kAclNoId},
                                     {kAclMask, 6, kAclNoId},
                                     {kAclOther, 0, kAclNoId}});
  const std::string folder_default = acl_value({{kAclUserObj, 7, kAclNoId},
                                                {kAclUser, 7, 65534},
                                                {kAclGroupObj, 7, kAclNoId},
                                                {kAclMask, 7, kAclNoId},
                                                {kAclOther, 5, kAclNoId}});
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> file;  // set on the file
    bool folder_acl;                                        // a default ACL on the folder, after the file was made
    mode_t mode;                                            // the mode it then has
  } cases[] = {
      {"a user attribute", {{"user.qiv.note", "kept"}}, false, 0640},
      {"an ACL (mode 0660: its mask)", {{"system.posix_acl_access", acl}}, false, 0660},
      {"an ACL and a user attribute", {{"system.posix_acl_access", acl}, {"user.qiv.note", "kept"}}, false, 0660},
      {"no attribute in a folder with a default ACL", {}, true, 0644},
  };
  std::vector<std::string> not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Temp_Dir dir;
    const std::string path = dir.write("cfg/qiv-talvor.cfg", "player=Ann\n");
    ASSERT_EQ(::chmod(path.c_str(), c.mode == 0660 ? 0640 : c.mode), 0);
    std::string why_not;
    for (const auto& [name, value] : c.file) {
      if (why_not.empty() && ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
        why_not = name + ": " + std::strerror(errno);
      }
    }
    if (c.folder_acl && ::setxattr(dir.file("cfg").c_str(), "system.posix_acl_default", folder_default.data(),
                                   folder_default.size(), 0) != 0) {
      why_not = std::string("system.posix_acl_default: ") + std::strerror(errno);
    }
    if (!why_not.empty()) {
      not_run.push_back(std::string(c.name) + " (" + why_not + ")");
      continue;
    }
    struct stat before{};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_EQ(before.st_mode & 07777, c.mode);
    const auto attributes = xattrs_of_path(path);
    ASSERT_EQ(attributes.size(), c.file.size());

    int error = 0;
    EXPECT_TRUE(fs_util::write_file_through(path, "player=Bo\n", &error)) << fs_util::read_error_text(error);
    EXPECT_EQ(fs_util::read_file(path).value_or(""), "player=Bo\n");
    struct stat after{};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(xattrs_of_path(path), attributes);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced whole, not rewritten
    EXPECT_EQ(names_in(dir.file("cfg")), std::vector<std::string>{"qiv-talvor.cfg"});
  }
  if (!not_run.empty()) GTEST_SKIP() << testing_support::cases_not_run(not_run, std::size(cases));
}

// The system opens a path through a chain of as many as 40 symbolic links:
// a file reached through 40 reads, and it saves too (through the links,
// which stay); through 41 neither, and the save says why.
TEST(WriteThrough, FollowsAsManyLinksAsTheSystem) {
  struct Case {
    int links;
    bool saved;
  } cases[] = {{1, true}, {39, true}, {40, true}, {41, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.links) + " links");
    Temp_Dir dir;
    const std::string target = dir.write("target.cfg", "player=Ann\n");
    // link-0 -> link-1 -> ... -> link-(n-1) -> target.cfg, each relative.
    for (int i = 0; i < c.links; ++i) {
      const std::string to = i + 1 < c.links ? "link-" + std::to_string(i + 1) : "target.cfg";
      std::filesystem::create_symlink(to, dir.file("link-" + std::to_string(i)));
    }
    const std::string path = dir.file("link-0");
    int read_error = 0;
    const std::optional<std::string> read = fs_util::read_file(path, SIZE_MAX, &read_error);
    ASSERT_EQ(read.has_value(), c.saved) << "the system opens it";
    int error = 0;
    EXPECT_EQ(fs_util::write_file_through(path, "player=Bo\n", &error), c.saved);
    EXPECT_EQ(fs_util::read_file(target).value_or(""), c.saved ? "player=Bo\n" : "player=Ann\n");
    if (!c.saved) {
      EXPECT_EQ(error, ELOOP);
      EXPECT_EQ(read_error, ELOOP);
    }
    for (int i = 0; i < c.links; ++i) {
      EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link-" + std::to_string(i)))) << i;
    }
    EXPECT_EQ(fs_util::link_target(path).has_value(), c.saved);
  }
}

// A save's temporary file is locked from its making to its rename; the
// sweep of killed saves' files passes over a locked one (a save beside us)
// and takes only those nobody holds. No lock is taken on the folder: one
// held there by another (the updater holds its work folder for as long as
// it runs) never refuses a save in it.
TEST(WriteThrough, ASaveTakesNoLockOnTheFolderAndLeavesASaveBesideItAlone) {
  Temp_Dir dir;
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);
  const std::string path = dir.write("game.cfg", "player=Ann\n");
  const std::string beside = dir.write("game.cfg.tmp-Beside", "a save going on");
  const std::string killed = dir.write("game.cfg.tmp-Killed", "half a save");
  const int held = ::open(beside.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  int error = 0;
  EXPECT_TRUE(fs_util::write_file_atomic(dir.file("script.sh"), "echo hi\n", &error)) << std::strerror(error);
  EXPECT_TRUE(fs_util::write_file_through(path, "player=Bo\n", &error)) << std::strerror(error);
  EXPECT_EQ(fs_util::read_file(path).value_or(""), "player=Bo\n");
  EXPECT_EQ(fs_util::read_file(beside).value_or(""), "a save going on");
  EXPECT_FALSE(std::filesystem::exists(killed));
  ::close(held);
  EXPECT_TRUE(fs_util::write_file_through(path, "player=Cy\n", &error)) << std::strerror(error);
  EXPECT_FALSE(std::filesystem::exists(beside)) << "nobody holds it now";
  ::close(folder);
}

}  // namespace platform_fs_test
}  // namespace
