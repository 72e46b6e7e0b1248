#include "player/loops/loop_tag_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "player/loops/loop_tag_edit.h"
#include "player/loops/loop_tag_error.h"

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw ELoopTagError(what + " " + path + ": " + std::strerror(errno));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : FFd(fd) {}
  ~FileDescriptor() {
    if (FFd >= 0) ::close(FFd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

// A new file in the target's folder that becomes the target by rename. An
// anonymous file (O_TMPFILE) gets a name only just before the rename, so a
// crash leaves nothing behind; where the file system has no anonymous files
// a short unique name is used and removed on failure. Short names, whatever
// the target's length, stay within the file system's limit.
class ReplacementFile {
 public:
  ReplacementFile(const std::filesystem::path& target, mode_t mode) : FTarget(target) {
    const std::string folder = target.parent_path().string();
    FFd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (FFd < 0) {
      FName = (target.parent_path() / ".loop-tags-XXXXXX").string();
      FFd = ::mkstemp(FName.data());
      if (FFd < 0) Fail("cannot create a file beside", target.string());
      FNamed = true;
    }
    // The creation mode passes through the umask; the target's bits must not.
    if (::fchmod(FFd, mode) != 0) {
      const int error = errno;
      Discard();
      errno = error;
      Fail("cannot set the permissions of the copy of", target.string());
    }
  }
  ~ReplacementFile() { Discard(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  void Write(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(FFd, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) Fail("cannot write the copy of", FTarget.string());
      bytes = bytes.subspan(static_cast<size_t>(written));
    }
    if (::fsync(FFd) != 0) Fail("cannot write the copy of", FTarget.string());
  }

  void ReplaceTarget() {
    if (!FNamed) NameAnonymousFile();
    if (::rename(FName.c_str(), FTarget.c_str()) != 0) Fail("cannot replace", FTarget.string());
    FRenamed = true;
    const FileDescriptor folder(
        ::open(FTarget.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) ::fsync(folder.Get());
  }

 private:
  void NameAnonymousFile() {
    const std::string self = "/proc/self/fd/" + std::to_string(FFd);
    for (int attempt = 0;; ++attempt) {
      FName = (FTarget.parent_path() /
               (".loop-tags-" + std::to_string(::getpid()) + "-" + std::to_string(attempt)))
                  .string();
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, FName.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      if (errno != EEXIST || attempt > 100) Fail("cannot name the copy of", FTarget.string());
    }
    FNamed = true;
  }

  // Removes a copy that did not become the target, and lets go of it.
  void Discard() {
    if (FNamed && !FRenamed) ::unlink(FName.c_str());
    FNamed = false;
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

  std::filesystem::path FTarget;
  std::string FName;
  int FFd = -1;
  bool FNamed = false;
  bool FRenamed = false;
};

std::filesystem::path ResolvedTarget(const std::string& path) {
  std::error_code error;
  std::filesystem::path target = std::filesystem::canonical(path, error);
  if (error) throw ELoopTagError("cannot find " + path + ": " + error.message());
  return target;
}

}  // namespace

void WriteLoopTags(const std::string& path, std::optional<TLoopTag> loop) {
  const std::filesystem::path target = ResolvedTarget(path);
  struct stat status {};
  if (::stat(target.c_str(), &status) != 0) Fail("cannot read", target.string());
  const std::vector<uint8_t> bytes = RetaggedFile(target.string(), loop);
  ReplacementFile replacement(target, status.st_mode & 07777);
  replacement.Write(bytes);
  replacement.ReplaceTarget();
}
