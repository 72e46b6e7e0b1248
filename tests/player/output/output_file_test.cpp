// Files the program writes for the user: never the file being read, links
// written through, FIFOs and devices written directly, and nothing left
// behind by a failure, a signal or a crash, whichever temporary file the
// file system allows.

#include "player/output/output_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using Temporary = OutputFile::Temporary;
using namespace std::chrono_literals;

// Tests loop over both kinds, so that a rule is shown to hold whichever one the file system
// allows.
constexpr Temporary kTemporaries[] = {Temporary::Unnamed, Temporary::Named};

// Also used as the child's first argument, so the spelling matters: the child takes "named" for
// the one kind and any other word for the other.
const char* NameOf(Temporary temporary) {
  return temporary == Temporary::Unnamed ? "unnamed" : "named";
}

// A missing file gives "" just as an empty one does, so absence has to be checked by other means.
// On a FIFO it returns only when the writing end is closed.
std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The stream is a temporary, closed at the end of the statement, so
// the text is in the file when the function returns.
void Put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// Follows symbolic links, so a link gives the identity of its target. After a failed stat the test
// is marked as failed and the result is all zeros.
FileIdentity IdentityOf(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) ADD_FAILURE() << path;
  return {info.st_dev, info.st_ino};
}

// Gives "" both for an attribute that is not there and for an empty one, and also for a value over
// 256 bytes, which the call refuses. It reads a link's own attributes, not those of its target.
std::string Attribute(const fs::path& path, const char* name) {
  char value[256];
  const ssize_t size = lgetxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? "" : std::string(value, static_cast<size_t>(size));
}

// An access ACL as the system stores it in its attribute: the owner, one more
// user, the owning group, the mask and the others.
std::string AccessAcl(uid_t extraUser) {
  std::string acl;
  // Appends the lowest byte first, so put(0x10, 2) adds 10 00. The whole ACL comes to 4 + 5 * 8 =
  // 44 bytes.
  const auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>(value >> (8 * i));
  };
  put(2, 4);  // the format's version
  // Entries for the owner, the owning group, the mask and the others name nobody, so their id is
  // all ones. The permissions 6, 4 and 0 of owner, mask and others match mode 0640, as a file with
  // such an ACL shows the mask in its group bits.
  const struct {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
  } entries[] = {
      {0x01, 6, ~0u}, {0x02, 4, extraUser}, {0x04, 4, ~0u}, {0x10, 4, ~0u}, {0x20, 0, ~0u}};
  for (const auto& entry : entries) {
    put(entry.tag, 2);
    put(entry.perm, 2);
    put(entry.id, 4);
  }
  return acl;
}

// What the error says, or "" when there was none.
std::string ErrorOf(const std::function<void()>& action) {
  // Catches std::runtime_error only; anything else fails the test that called.
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

// What stood at the path before: "old", or nothing.
void ExpectAsBefore(const fs::path& path, bool existing) {
  if (existing) {
    EXPECT_EQ(ReadAll(path), "old");
  } else {
    EXPECT_FALSE(fs::exists(path));
  }
}

// Gives each test an empty folder of its own. The checks compare complete listings of it, so a
// temporary file left behind under whatever name shows up as an extra entry.
class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. The folder is removed
    // before it is made, in case an earlier process with the same id left one.
    FFolder = fs::path(testing::TempDir()) / ("output_file_test_" + std::to_string(getpid()));
    fs::remove_all(FFolder);
    fs::create_directories(FFolder);
  }
  void TearDown() override { fs::remove_all(FFolder); }

  // Empties the folder between the passes of a loop but keeps the folder itself, and with it the
  // folder's own mode and attributes.
  void Clear() {
    for (const auto& entry : fs::directory_iterator(FFolder)) fs::remove_all(entry.path());
  }

  // Every name in the folder, hidden ones too, those of subfolders with
  // their folder.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    AddEntries(FFolder, names);
    std::sort(names.begin(), names.end());
    return names;
  }
  void AddEntries(const fs::path& folder, std::vector<std::string>& names) const {
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().lexically_relative(FFolder).string());
      // symlink_status does not follow links, so a link to a folder is listed as one name and not
      // entered; a loop of links could otherwise not be walked.
      if (fs::is_directory(entry.symlink_status())) AddEntries(entry.path(), names);
    }
  }

  // A child that writes `path` (out.wav in the folder) as `options` say is
  // refused with status 1, with either kind of temporary file, and leaves the
  // file holding `kept` and nothing beside it.
  void ExpectChildRefused(const fs::path& path, const test_support::ChildProcess::Options& options,
                          const std::string& kept) const {
    for (Temporary temporary : kTemporaries) {
      SCOPED_TRACE(NameOf(temporary));
      test_support::ChildProcess child({ZELK_OUTPUT_FILE_CHILD, NameOf(temporary), path.string()},
                                       options);
      // A refused child ends without saying "ready", so the read meets the end of its output.
      EXPECT_EQ(child.ReadLine(60s), std::nullopt);
      child.CloseInput();  // one that was not refused abandons its file
      const int status = child.Wait();
      // The child ends with 1 only after an exception; an output it opened and then abandoned
      // would give 0, so the status tells a refusal from a mere missing commit.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
      EXPECT_EQ(ReadAll(path), kept);
      EXPECT_EQ(Entries(), std::vector<std::string>{"out.wav"});
    }
  }

  fs::path FFolder;
};

TEST_F(OutputFileTest, TheNewContentsTakeThePathOnlyAtCommit) {
  for (Temporary temporary : kTemporaries) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::string(NameOf(temporary)) + (existing ? ", replacing" : ", new"));
      Clear();
      const fs::path path = FFolder / "out.wav";
      if (existing) {
        Put(path, "old");
        // Unlike the 0644 that a new file gets under the common umask 022, so a mode that was not
        // carried over would be noticed.
        fs::permissions(path, fs::perms(0640));
      }
      const std::vector<std::string> before = Entries();
      {
        // Goes out of scope without a commit, which is how a file is abandoned. The path is
        // checked twice: while the file is open and after it is gone.
        OutputFile file(path.string(), std::nullopt, temporary);
        EXPECT_FALSE(file.Direct());
        file.Write(Bytes("abandoned"));
        ExpectAsBefore(path, existing);
      }
      EXPECT_EQ(Entries(), before) << "an abandoned file leaves nothing";
      ExpectAsBefore(path, existing);

      // Opened on the same path after the abandoned one, to show that nothing of that one is in
      // the way. Two writes check that the pieces are joined in order.
      OutputFile file(path.string(), std::nullopt, temporary);
      file.Write(Bytes("new "));
      file.Write(Bytes("contents"));
      file.Commit();
      EXPECT_EQ(ReadAll(path), "new contents");
      EXPECT_EQ(Entries(), std::vector<std::string>{"out.wav"});
      if (existing) {
        EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640)) << "the replaced file's mode";
      }
    }
  }
}

// Each case checks that the contents reach the target and that every link in the chain is still a
// link with the same text.
TEST_F(OutputFileTest, SymbolicLinksAreWrittenThrough) {
  struct Case {
    const char* name;
    // Targets are relative to the folder the link is in, so sub/link.wav needs "../real.wav" to
    // reach the file above it.
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::string output;
    std::string target;  // that gets the contents
    // When false the link dangles at the open, and the commit has to create the file it points to.
    bool targetExists;
  };
  const Case cases[] = {
      {"to a file beside it", {{"link.wav", "real.wav"}}, "link.wav", "real.wav", true},
      {"from a subfolder", {{"sub/link.wav", "../real.wav"}}, "sub/link.wav", "real.wav", true},
      {"a chain", {{"a.wav", "b.wav"}, {"b.wav", "real.wav"}}, "a.wav", "real.wav", true},
      {"to a file not there yet", {{"link.wav", "sub/new.wav"}}, "link.wav", "sub/new.wav", false},
  };
  for (Temporary temporary : kTemporaries) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(NameOf(temporary)) + ", " + c.name);
      Clear();
      fs::create_directories(FFolder / "sub");
      if (c.targetExists) Put(FFolder / c.target, "old");
      for (const auto& [name, target] : c.links) fs::create_symlink(target, FFolder / name);
      OutputFile file((FFolder / c.output).string(), std::nullopt, temporary);
      file.Write(Bytes("through"));
      file.Commit();
      EXPECT_EQ(ReadAll(FFolder / c.target), "through");
      for (const auto& [name, target] : c.links) {
        ASSERT_TRUE(fs::is_symlink(FFolder / name)) << name;
        EXPECT_EQ(fs::read_symlink(FFolder / name), target);
      }
    }
  }
}

// Writing to the input would destroy it while it is read, so the refusal has to rest on the file's
// identity: a hard link has a path of its own, and no comparison of names would find it.
TEST_F(OutputFileTest, TheFileBeingReadIsRefusedByAnyName) {
  const fs::path input = FFolder / "song.ogg";
  fs::create_directories(FFolder / "sub");
  // The same file by its plain path, through "." and "..", by a hard link and by a symbolic link.
  const std::string names[] = {
      input.string(),
      (FFolder / "." / "song.ogg").string(),
      (FFolder / "sub" / ".." / "song.ogg").string(),
      (FFolder / "hard.ogg").string(),
      (FFolder / "soft.ogg").string(),
  };
  for (Temporary temporary : kTemporaries) {
    Clear();
    fs::create_directories(FFolder / "sub");
    Put(input, "the user's song");
    fs::create_hard_link(input, FFolder / "hard.ogg");
    fs::create_symlink("song.ogg", FFolder / "soft.ogg");
    const std::vector<std::string> before = Entries();
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(NameOf(temporary)) + ", " + name);
      // The song has two names here, which is a ground for refusal in itself, yet the message
      // expected is the one about the file being read. The constructor throws, so nothing is
      // written.
      EXPECT_EQ(ErrorOf([&] { OutputFile(name, IdentityOf(input), temporary); }),
                "cannot write " + name + ": it is the file being read");
      EXPECT_EQ(ReadAll(input), "the user's song");
      EXPECT_EQ(Entries(), before);
    }
  }
}

TEST_F(OutputFileTest, AFifoAndADeviceAreWrittenDirectly) {
  const fs::path fifo = FFolder / "pipe.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO for writing waits until someone opens it for reading, so the reader needs a
  // thread of its own, started before the output is opened.
  std::thread reader([&] { received = ReadAll(fifo); });
  {
    OutputFile file(fifo.string(), std::nullopt);
    EXPECT_TRUE(file.Direct());
    file.Write(Bytes("streamed"));
    EXPECT_EQ(Entries(), std::vector<std::string>{"pipe.wav"}) << "no temporary file";
    file.Commit();
  }
  // The reader ends only when the writing end is closed, so the output goes out of scope before
  // the join. The received text may be read only after it, since the thread writes to it.
  reader.join();
  EXPECT_EQ(received, "streamed");
  EXPECT_TRUE(fs::is_fifo(fifo)) << "not replaced by a file";

  // A file renamed onto the device's name would replace it for the whole system, so the test
  // checks afterwards that it is still a device.
  OutputFile device("/dev/null", std::nullopt);
  EXPECT_TRUE(device.Direct());
  device.Write(Bytes("gone"));
  device.Commit();
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(OutputFileTest, WhatCannotBeAFileIsRefusedSayingWhy) {
  fs::create_directories(FFolder / "folder");
  // An ordinary file, used below as if it were a folder, for the system's "Not a directory".
  Put(FFolder / "file", "");
  // Two links that point at each other, so following either one does not end.
  fs::create_symlink("loop2", FFolder / "loop1");
  fs::create_symlink("loop1", FFolder / "loop2");
  const std::vector<std::string> before = Entries();
  // Some reasons are the program's own words and the others the system's. A name that ends in '/'
  // gets the same answer whether the folder exists or not.
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {(FFolder / "folder").string() + "/", "the name ends in '/', so it names a folder"},
      {(FFolder / "new").string() + "/", "the name ends in '/', so it names a folder"},
      {(FFolder / "folder").string(), "it is a folder"},
      {(FFolder / "folder" / "..").string(), "it is a folder"},
      {(FFolder / "file" / "out.wav").string(), "Not a directory"},
      {(FFolder / "none" / "out.wav").string(), "No such file or directory"},
      {(FFolder / "loop1").string(), "Too many levels of symbolic links"},
      {"", "the name is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ErrorOf([&] { OutputFile(c.path, std::nullopt); }),
              "cannot write " + c.path + ": " + c.why);
  }
  // None of the refusals may have created the file, its folder or a temporary one.
  EXPECT_EQ(Entries(), before);
}

TEST_F(OutputFileTest, ANameOfTheLongestLengthWorks) {
  // 250 + 4 = 254 characters, one below the 255 bytes that common Linux file systems allow. A
  // temporary name made by adding more than one character to this one would not fit.
  const std::string name = std::string(250, 'n') + ".wav";
  ASSERT_EQ(name.size(), 254u);
  for (Temporary temporary : kTemporaries) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::string(NameOf(temporary)) + (existing ? ", replacing" : ", new"));
      Clear();
      if (existing) Put(FFolder / name, "old");
      OutputFile file((FFolder / name).string(), std::nullopt, temporary);
      file.Write(Bytes("long"));
      file.Commit();
      EXPECT_EQ(ReadAll(FFolder / name), "long");
      EXPECT_EQ(Entries(), std::vector<std::string>{name});
    }
  }
}

// What another program does to the name between the write and the commit.
TEST_F(OutputFileTest, AFileChangedBeforeTheCommitIsKeptAndTheWriteRefused) {
  // The first three cases change a file that was there, by size, by contents and by putting
  // another file under the name; the last makes one where there was none, which has a problem code
  // of its own. Cutting "old" to one byte leaves "o".
  const struct {
    const char* name;
    bool existing;  // out.wav was there at the open
    std::function<void(const fs::path& folder)> change;
    EOutputFileError::TProblem problem;
    std::string after;  // what out.wav holds
  } cases[] = {
      {"truncated", true, [](const fs::path& f) { fs::resize_file(f / "out.wav", 1); },
       EOutputFileError::TProblem::Changed, "o"},
      {"copied over", true, [](const fs::path& f) { Put(f / "out.wav", "other song"); },
       EOutputFileError::TProblem::Changed, "other song"},
      {"moved onto", true,
       [](const fs::path& f) {
         Put(f / "moved", "moved song");
         fs::rename(f / "moved", f / "out.wav");
       },
       EOutputFileError::TProblem::Changed, "moved song"},
      {"made where none was", false, [](const fs::path& f) { Put(f / "out.wav", "theirs"); },
       EOutputFileError::TProblem::Appeared, "theirs"},
  };
  for (Temporary temporary : kTemporaries) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(NameOf(temporary)) + ", " + c.name);
      Clear();
      const fs::path path = FFolder / "out.wav";
      if (c.existing) Put(path, "old");
      {
        OutputFile file(path.string(), std::nullopt, temporary);
        file.Write(Bytes("new contents"));
        // Set after the write, so that the change comes between it and the commit's last step. The
        // hook is static and refers to this pass's case, so it is cleared below before the next
        // pass commits anything.
        OutputFile::SetBeforeCommitHook([&] { c.change(FFolder); });
        try {
          file.Commit();
          // Reached only if Commit returns, which would mean the other program's file was
          // overwritten.
          ADD_FAILURE() << "committed over another program's file";
        } catch (const EOutputFileError& error) {
          EXPECT_EQ(error.Problem(), c.problem) << error.what();
          // The message is to stay on one line.
          EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
        }
        OutputFile::SetBeforeCommitHook(nullptr);
      }
      EXPECT_EQ(ReadAll(path), c.after);
      // The refused commit must also have removed its temporary file.
      EXPECT_EQ(Entries(), std::vector<std::string>{"out.wav"});
    }
  }
}

TEST_F(OutputFileTest, ALinkPointedElsewhereBeforeTheCommitIsRefused) {
  for (Temporary temporary : kTemporaries) {
    SCOPED_TRACE(NameOf(temporary));
    Clear();
    Put(FFolder / "a.wav", "a");
    Put(FFolder / "b.wav", "b");
    fs::create_symlink("a.wav", FFolder / "link.wav");
    {
      OutputFile file((FFolder / "link.wav").string(), std::nullopt, temporary);
      file.Write(Bytes("new"));
      // Replaces the link by one of the same name with another target, as another program could
      // while the file is being written.
      OutputFile::SetBeforeCommitHook([&] {
        fs::remove(FFolder / "link.wav");
        fs::create_symlink("b.wav", FFolder / "link.wav");
      });
      EXPECT_THROW(file.Commit(), EOutputFileError);
      OutputFile::SetBeforeCommitHook(nullptr);
    }
    // Neither target may get the new contents: not the one the link named at the open, nor the one
    // it names at the commit.
    EXPECT_EQ(ReadAll(FFolder / "a.wav"), "a");
    EXPECT_EQ(ReadAll(FFolder / "b.wav"), "b");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a.wav", "b.wav", "link.wav"}));
  }
}

// As root, who could give the new file to anyone.
TEST_F(OutputFileTest, AReplacedFileKeepsItsOwnerGroupAndAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can make a file of another user";
  const fs::path path = FFolder / "out.wav";
  // Lets one more user, 4321, read the file. That id differs from the owner's 1234 and from the
  // 999 in the folder's ACL, so a mix-up would show.
  const std::string acl = AccessAcl(4321);
  for (Temporary temporary : kTemporaries) {
    for (bool withAcl : {true, false}) {
      SCOPED_TRACE(std::string(NameOf(temporary)) + (withAcl ? ", with an ACL" : ", without"));
      Clear();
      Put(path, "old");
      ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
      ASSERT_EQ(chmod(path.c_str(), 0640), 0);
      // The length 6 counts the letters of "cd rip" without the closing zero, which is also how
      // Attribute returns them.
      ASSERT_EQ(lsetxattr(path.c_str(), "user.origin", "cd rip", 6, 0), 0);
      if (withAcl) {
        ASSERT_EQ(lsetxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
      }
      // A default ACL on the folder gives a new file one of its own.
      const std::string folderAcl = AccessAcl(999);
      // New files made in this folder inherit an entry for user 999. The replacement must lose it
      // again, both when the old file had an ACL of its own and when it had none.
      ASSERT_EQ(lsetxattr(FFolder.c_str(), "system.posix_acl_default", folderAcl.data(),
                          folderAcl.size(), 0),
                0);
      OutputFile file(path.string(), std::nullopt, temporary);
      file.Write(Bytes("new"));
      file.Commit();
      // Removed in every pass because Clear leaves the folder's attributes alone, and the next
      // "old" file would inherit the ACL.
      ASSERT_EQ(lremovexattr(FFolder.c_str(), "system.posix_acl_default"), 0);
      EXPECT_EQ(ReadAll(path), "new");
      struct stat info {};
      ASSERT_EQ(stat(path.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, 1234u);
      EXPECT_EQ(info.st_gid, 5678u);
      // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
      EXPECT_EQ(info.st_mode & 07777, 0640u);
      EXPECT_EQ(Attribute(path, "user.origin"), "cd rip");
      EXPECT_EQ(Attribute(path, "system.posix_acl_access"), withAcl ? acl : "");
    }
  }
}

TEST_F(OutputFileTest, AFileWithOtherNamesIsRefusedSayingWhy) {
  const fs::path path = FFolder / "out.wav";
  Put(path, "old");
  fs::create_hard_link(path, FFolder / "other.wav");
  for (Temporary temporary : kTemporaries) {
    SCOPED_TRACE(NameOf(temporary));
    try {
      // The refusal is expected at the open, before anything has been written that would be lost.
      OutputFile file(path.string(), std::nullopt, temporary);
      ADD_FAILURE() << "a hard link parted";
    } catch (const EOutputFileError& error) {
      EXPECT_EQ(error.Problem(), EOutputFileError::TProblem::HardLinks);
      EXPECT_EQ(std::string(error.what()),
                "cannot write " + path.string() +
                    ": it has 2 names (hard links), and a replaced file would leave the others "
                    "with the old contents");
    }
    // Both names are still there and no temporary file stands beside them.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"other.wav", "out.wav"}));
  }
}

// As root the child runs as a user who is not, and who cannot give a file
// to root.
TEST_F(OutputFileTest, AFileWhoseOwnerCannotBeKeptIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "the test needs the superuser to make a file of another user";
  test_support::ChildProcess::Options options;
  options.user = 65534;
  // Folder and file are both open to everyone, so the permission bits give no ground for a
  // refusal; what is left is that a new file would belong to user 65534 and not to root.
  fs::permissions(FFolder, fs::perms::all);
  const fs::path path = FFolder / "out.wav";
  Put(path, "root's");
  fs::permissions(path, fs::perms(0666));
  ExpectChildRefused(path, options, "root's");
}

// A file the user may write in a folder the user may not: the folder is
// what stops the write, and the message says so.
TEST_F(OutputFileTest, AFolderTheUserMayNotWriteIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "the test needs the superuser to run as another user";
  test_support::ChildProcess::Options options;
  options.user = 65534;
  const fs::path path = FFolder / "out.wav";
  Put(path, "nobody's");
  // The child's user owns the file, so neither its owner nor its mode stands in the way. With 0755
  // on a folder of root's, that user may enter the folder but not make a file in it.
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  fs::permissions(FFolder, fs::perms(0755));
  // Where the child, who may write nothing else, puts its message.
  const fs::path errorFolder = FFolder.parent_path() / ("errors_" + std::to_string(getpid()));
  fs::create_directories(errorFolder);
  fs::permissions(errorFolder, fs::perms::all);
  const std::string errors = (errorFolder / "errors").string();
  for (Temporary temporary : kTemporaries) {
    SCOPED_TRACE(NameOf(temporary));
    // Run through a shell only to send the error output to a file. The shell splits the command at
    // spaces, so the paths must have none, and "2>" empties the file in each pass, so the text
    // read is from this one.
    test_support::ChildProcess child({"/bin/sh", "-c",
                                      std::string(ZELK_OUTPUT_FILE_CHILD) + " " +
                                          NameOf(temporary) + " " + path.string() + " 2>" + errors},
                                     options);
    EXPECT_EQ(child.ReadLine(60s), std::nullopt);
    child.CloseInput();
    child.Wait();
    // The newline at the end is added by the child when it prints the message.
    EXPECT_EQ(ReadAll(errors), "cannot write " + path.string() + ": its folder " +
                                   FFolder.string() +
                                   "/ may not be written (Permission denied), and the file is "
                                   "replaced by a new one made there\n");
    EXPECT_EQ(ReadAll(path), "nobody's");
  }
  fs::remove_all(errorFolder);
}

// In a child process that holds the file open, half written.
TEST_F(OutputFileTest, ASignalOrACrashLeavesNothingBehind) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer holds signals back until points of its own choosing, and
  // one raised again from a handler while the child waits on a read never
  // comes: the child waits for ever.
  GTEST_SKIP() << "signals raised again from a handler do not arrive under ThreadSanitizer";
#endif
  // Signals that end a process unless it handles them, real-time ones included, so that the
  // cleanup is not tied to the few a user commonly sends.
  const struct {
    const char* name;
    int signal;  // 0: a fault of its own
  } endings[] = {
      {"SIGINT", SIGINT},           {"SIGTERM", SIGTERM},   {"SIGHUP", SIGHUP},
      {"SIGQUIT", SIGQUIT},         {"SIGSEGV", SIGSEGV},   {"a crash", 0},
      {"SIGPWR", SIGPWR},           {"SIGIO", SIGIO},       {"SIGSTKFLT", SIGSTKFLT},
      {"SIGUSR1", SIGUSR1},         {"SIGALRM", SIGALRM},   {"SIGRTMIN", SIGRTMIN},
      {"SIGRTMIN+3", SIGRTMIN + 3}, {"SIGRTMAX", SIGRTMAX},
  };
  for (Temporary temporary : kTemporaries) {
    for (bool existing : {false, true}) {
      for (const auto& ending : endings) {
        SCOPED_TRACE(std::string(NameOf(temporary)) + (existing ? ", replacing, " : ", new, ") +
                     ending.name);
        Clear();
        const fs::path path = FFolder / "out.wav";
        if (existing) Put(path, "old");
        const std::vector<std::string> before = Entries();
        test_support::ChildProcess child(
            {ZELK_OUTPUT_FILE_CHILD, NameOf(temporary), path.string()});
        // "ready" comes after the child's write, so the signal meets a file that is open and holds
        // data. Without this wait it could arrive before there is anything to clean up.
        ASSERT_EQ(child.ReadLine(60s), "ready");
        if (ending.signal != 0) {
          child.Signal(ending.signal);
        } else {
          // The newline ends the word the child is waiting to read.
          child.Send("crash\n");
        }
        const int status = child.Wait();
        // A sanitizer reports a fault and ends in its own way, perhaps with
        // an exit status.
        ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The child must still die of the signal it was sent, so that its parent sees the true
        // cause; a cleanup that ended in a plain exit would fail here. SIGSEGV is left out for the
        // reason given above.
        if (ending.signal != 0 && ending.signal != SIGSEGV) {
          ASSERT_TRUE(WIFSIGNALED(status)) << status;
          EXPECT_EQ(WTERMSIG(status), ending.signal);
        }
        EXPECT_EQ(Entries(), before);
        ExpectAsBefore(path, existing);
      }
    }
  }
}

// Nobody can catch SIGKILL: its leftover says whose it is, and the next
// output into the folder removes it once that process is gone, but not the
// file of one that still runs.
TEST_F(OutputFileTest, ALeftoverOfAKilledProcessGoesWithTheNextOutput) {
  const fs::path path = FFolder / "out.wav";
  test_support::ChildProcess running({ZELK_OUTPUT_FILE_CHILD, "named", path.string()});
  ASSERT_EQ(running.ReadLine(60s), "ready");
  const std::vector<std::string> runningsFile = Entries();
  // This child has not committed, so there is no out.wav and the one entry is its temporary file.
  ASSERT_EQ(runningsFile.size(), 1u);
  for (Temporary temporary : kTemporaries) {
    SCOPED_TRACE(NameOf(temporary));
    std::string leftover;
    {
      test_support::ChildProcess child({ZELK_OUTPUT_FILE_CHILD, "named", path.string()});
      ASSERT_EQ(child.ReadLine(60s), "ready");
      child.Signal(SIGKILL);
      // Also collects the child's status. Until that is done a killed process keeps its id, and
      // would still seem to be there.
      child.Wait();
      for (const std::string& name : Entries()) {
        // In the second pass other.wav from the first is there as well, so the leftover is the
        // name that is neither of the two known ones.
        if (name != runningsFile[0] && name != "other.wav") leftover = name;
      }
      // The name carries the process id between dashes, which is how a later output can tell whose
      // file it is.
      EXPECT_NE(leftover.find("-" + std::to_string(child.Pid()) + "-"), std::string::npos)
          << leftover;
    }
    // Opening is enough to remove the leftover: the checks come before the write and the commit.
    OutputFile file((FFolder / "other.wav").string(), std::nullopt, temporary);
    EXPECT_FALSE(fs::exists(FFolder / leftover)) << leftover;
    EXPECT_TRUE(fs::exists(FFolder / runningsFile[0])) << "the file of a process that runs";
    file.Write(Bytes("other"));
    file.Commit();
  }
  // Entries are sorted, so this also expects the temporary name to sort before "other.wav".
  EXPECT_EQ(Entries(), (std::vector<std::string>{runningsFile[0], "other.wav"}));
}

// Shows that the child works when nothing disturbs it; otherwise the tests that expect it to leave
// nothing could pass with a child that writes nothing at all.
TEST_F(OutputFileTest, TheChildCommitsWhenAsked) {
  for (Temporary temporary : kTemporaries) {
    SCOPED_TRACE(NameOf(temporary));
    Clear();
    const fs::path path = FFolder / "out.wav";
    test_support::ChildProcess child({ZELK_OUTPUT_FILE_CHILD, NameOf(temporary), path.string()});
    ASSERT_EQ(child.ReadLine(60s), "ready");
    child.Send("commit\n");
    const int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadAll(path), std::string(4096, 'n'));
  }
}

// As root (who may write anything) the child runs as a user who is not.
TEST_F(OutputFileTest, AFileTheUserMayNotWriteIsRefused) {
  test_support::ChildProcess::Options options;
  if (geteuid() == 0) {
    options.user = 65534;
    // The folder is writable: only the file's own mode forbids replacing it.
    fs::permissions(FFolder, fs::perms::all);
  }
  const fs::path path = FFolder / "out.wav";
  Put(path, "read only");
  // Replacing a file by a rename needs leave to write only in the folder, so the system would let
  // it through. The refusal has to come from a look at the file's own mode.
  fs::permissions(path, fs::perms(0444));
  ExpectChildRefused(path, options, "read only");
}

}  // namespace
