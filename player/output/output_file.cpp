/*
 * Writes an output either directly to a stream-like destination or to a temporary file that takes
 * the final name at Commit. The constructor follows links, makes its refusals and picks the way;
 * OpenTemporary then prepares the file beside the target, with the old owner, mode and attributes.
 * Write fills the chosen descriptor, and Commit syncs, checks the name and then links or renames.
 * FReplacing separates replacing a file from taking a free name, and FTemporaryName separates a
 * named temporary file from an unnamed one.
 */
#include "player/output/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "player/output/leftover_names.h"
#include "player/output/removed_on_signal.h"

namespace {

using TProblem = EOutputFileError::TProblem;

// As many as the system follows in one path.
constexpr int kMaxLinkHops = 40;
constexpr int kNameAttempts = 100;

// Keeps the slash, so that folder and name join back into the path: "a/b.ogg" gives "a/", and
// "b.ogg" gives "", which stands for the current folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::mutex gHookLock;
std::function<void()> gBeforeCommit;

void RunBeforeCommitHook() {
  // The hook is copied under the lock and called after its release, so a hook that calls
  // SetBeforeCommitHook does not deadlock.
  std::function<void()> hook;
  {
    const std::lock_guard<std::mutex> lock(gHookLock);
    hook = gBeforeCommit;
  }
  if (hook) hook();
}

// The names of a file's extended attributes, from the list call (each ends
// in a zero byte); none where the file system has none; nullopt with errno
// set when they cannot be listed.
std::optional<std::vector<std::string>> AttributeNames(
    const std::function<ssize_t(char*, size_t)>& list) {
  // The first call learns the size and the second fetches the data; a list that outgrew the buffer
  // in between starts the round again.
  for (;;) {
    const ssize_t size = list(nullptr, 0);
    if (size < 0 && errno == ENOTSUP) return std::vector<std::string>{};
    if (size < 0) return std::nullopt;
    std::vector<char> names(static_cast<size_t>(size));
    const ssize_t got = list(names.data(), names.size());
    if (got < 0 && errno == ERANGE) continue;  // one came meanwhile
    if (got < 0) return std::nullopt;
    std::vector<std::string> result;
    for (size_t at = 0; at < static_cast<size_t>(got);) {
      result.emplace_back(names.data() + at);
      // The extra 1 steps over the zero byte: for "user.a" and "user.b", 14 bytes in all, `at`
      // goes 0, 7, 14 and the loop ends.
      at += result.back().size() + 1;
    }
    return result;
  }
}

// An attribute's value from the get call; nullopt with errno set when there
// is none or it cannot be read.
std::optional<std::vector<char>> AttributeValue(const std::function<ssize_t(char*, size_t)>& get) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return std::nullopt;
    std::vector<char> value(static_cast<size_t>(size));
    const ssize_t got = get(value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;  // it grew meanwhile
    if (got < 0) return std::nullopt;
    // The value may have shrunk between the two calls, so the length from the second one counts.
    value.resize(static_cast<size_t>(got));
    return value;
  }
}

}  // namespace

// Owns one hidden name in the folder. `folder` and `name` must stay declared before `removal`,
// which is built from them, and it takes this->name because the parameter has been moved from by
// then. The destructor unlinks the name unless `kept` is set, so whoever renames the file away
// must set it.
struct OutputFile::PendingName {
  PendingName(int folder, std::string name)
      : folder(folder), name(std::move(name)), removal(folder, this->name) {}
  ~PendingName() {
    if (!kept) unlinkat(folder, name.c_str(), 0);
  }
  PendingName(const PendingName&) = delete;
  PendingName& operator=(const PendingName&) = delete;

  int folder;
  std::string name;
  RemovedOnSignal removal;
  bool kept = false;  // not ours to remove: renamed away, or never made
};

OutputFile::Descriptor::~Descriptor() {
  if (FFd >= 0) ::close(FFd);
}

// Swapping hands the old descriptor to the temporary, whose destructor closes it. The assignments
// here replace a descriptor of -1, so nothing is closed and the errno of a failed open is still
// there for the check that follows.
OutputFile::Descriptor& OutputFile::Descriptor::operator=(Descriptor&& other) noexcept {
  std::swap(FFd, other.FFd);
  return *this;
}

bool OutputFile::Descriptor::Close() {
  // The number is given up before the close, so the destructor does not close it a second time,
  // even when this close fails.
  const int fd = std::exchange(FFd, -1);
  return fd < 0 || ::close(fd) == 0;
}

OutputFile::OutputFile(std::string path, std::optional<FileIdentity> reading, Temporary temporary)
    : FPath(std::move(path)) {
  if (FPath.empty()) Fail(TProblem::EmptyName, "the name is empty");
  if (FPath == "-") {
    OpenStandardOutput(reading);
    return;
  }
  if (FPath.back() == '/')
    Fail(TProblem::NamesFolder, "the name ends in '/', so it names a folder");
  FTarget = FollowLinks();
  const std::string folder = FolderOf(FTarget);
  FName = FTarget.substr(folder.size());
  if (FName == "." || FName == ".." || FName.empty()) Fail(TProblem::IsFolder, "it is a folder");
  // The temporary file, the link and the rename go through this descriptor, so they stay in the
  // same folder even if its path leads elsewhere by then.
  FFolder =
      Descriptor(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (FFolder.Get() < 0) FailWithErrno();

  struct stat info {};
  if (fstatat(FFolder.Get(), FName.c_str(), &info, 0) != 0) {
    if (errno != ENOENT) FailWithErrno();
    CheckFolderWritable(folder);
    OpenTemporary(temporary, nullptr);
    return;
  }
  if (reading && FileIdentity{info.st_dev, info.st_ino} == *reading) {
    Fail(TProblem::IsInput, "it is the file being read");
  }
  if (S_ISDIR(info.st_mode)) Fail(TProblem::IsFolder, "it is a folder");
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    // A FIFO waits here for its reader, as a shell's redirection does.
    FFile = Descriptor(openat(FFolder.Get(), FName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (FFile.Get() < 0) FailWithErrno();
    FDescriptor = FFile.Get();
    FDirect = true;
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    Fail(TProblem::NotAFile, "it is neither a file, a FIFO nor a character device");
  }
  if (faccessat(FFolder.Get(), FName.c_str(), W_OK, AT_EACCESS) != 0) {
    Fail(TProblem::FileNotWritable, std::strerror(errno), errno);
  }
  // Writing such a file in place would keep its names together, but a
  // failure or a signal half way would leave it neither old nor new.
  if (info.st_nlink > 1) {
    Fail(TProblem::HardLinks,
         "it has " + std::to_string(info.st_nlink) +
             " names (hard links), and a replaced file would leave the others with the old "
             "contents",
         0, {}, static_cast<int64_t>(info.st_nlink));
  }
  CheckFolderWritable(folder);
  // Taken from the same stat as the checks above, so Commit compares against the very file they
  // accepted. Left empty, it means that nothing stood at the name.
  FReplacing = FileVersionOf(info);
  OpenTemporary(temporary, &info);
}

// Defined here because the unique_ptr needs the complete PendingName. Members go in reverse order
// of declaration, so FTemporaryName unlinks its file while FFolder is still open; keep FFolder
// declared before it.
OutputFile::~OutputFile() = default;

void OutputFile::SetBeforeCommitHook(std::function<void()> hook) {
  const std::lock_guard<std::mutex> lock(gHookLock);
  gBeforeCommit = std::move(hook);
}

void OutputFile::Write(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(FDescriptor, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailWithErrno();
    // A write may take only part of the bytes: if 4 of 10 are written, the next round offers the
    // remaining 6.
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
}

size_t OutputFile::ReadBack(uint64_t offset, std::span<uint8_t> into) const {
  if (FDirect) throw std::logic_error("a direct output cannot be read back: " + FPath);
  for (;;) {
    // pread leaves the file position alone, so a later Write still continues at the end. It may
    // return fewer bytes than asked for, and 0 at the end of the file.
    const ssize_t n = ::pread(FFile.Get(), into.data(), into.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailWithErrno();
    return static_cast<size_t>(n);
  }
}

void OutputFile::Commit() {
  if (FCommitted) throw std::logic_error("committed twice: " + FPath);
  if (FDirect) {
    FCommitted = true;
    return;
  }
  // The contents reach the disk before the name does, so a crash after the rename does not leave
  // the name on a file whose data was never written.
  if (fsync(FFile.Get()) != 0) FailWithErrno();
  RunBeforeCommitHook();
  CheckNameUnchanged();
  if (!FReplacing) {
    TakeNewName();
  } else if (FTemporaryName) {
    RenameOver(std::move(FTemporaryName));
  } else {
    // linkat cannot replace an existing name, so an unnamed file first gets a hidden one, which is
    // then renamed over the old file.
    RenameOver(MakeHiddenName([&](const std::string& name) { return LinkUnnamedAs(name); }));
  }
  // Closed explicitly because a failed close can be reported here, while the destructor ignores
  // the result.
  if (!FFile.Close()) FailWithErrno();
  FCommitted = true;
}

void OutputFile::Fail(TProblem problem, const std::string& why, int systemError,
                      const std::string& detail, int64_t count) const {
  throw EOutputFileError(problem, "cannot write " + FPath + ": " + why, systemError, detail, count);
}

void OutputFile::FailWithErrno() const {
  // Saved first, since building the message may change errno.
  const int error = errno;
  Fail(TProblem::System, std::strerror(error), error);
}

// A link whose target is not there yet leads to that target, as a shell's
// redirection creates it.
std::string OutputFile::FollowLinks() const {
  std::string path = FPath;
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return path;
      FailWithErrno();
    }
    if (!S_ISLNK(info.st_mode)) return path;
    // `hops` counts the links already followed, so 40 are followed and a 41st is refused as a
    // loop.
    if (hops == kMaxLinkHops) {
      errno = ELOOP;
      FailWithErrno();
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0) FailWithErrno();
    // readlink adds no zero byte and returns the length, to which the buffer is cut.
    target.resize(static_cast<size_t>(length));
    // A relative target starts from the link's own folder: "music/a.ogg" pointing to "b.ogg" gives
    // "music/b.ogg".
    path = target.starts_with('/') ? target : FolderOf(path) + target;
  }
}

void OutputFile::OpenStandardOutput(const std::optional<FileIdentity>& reading) {
  // Replaces the "-" so that messages read "cannot write to standard output: ...".
  FPath = "to standard output";
  FDescriptor = STDOUT_FILENO;
  FDirect = true;
  struct stat info {};
  if (fstat(FDescriptor, &info) != 0) FailWithErrno();
  if (reading && FileIdentity{info.st_dev, info.st_ino} == *reading) {
    Fail(TProblem::IsInput, "it is the file being read");
  }
  if (isatty(FDescriptor) == 1) {
    Fail(TProblem::Terminal, "it is a terminal; redirect it to a file or a pipe");
  }
}

// The new file is made in the folder even when the file itself may be
// written, so a folder the user may not write is what stops it.
void OutputFile::CheckFolderWritable(const std::string& folder) const {
  // Making or renaming an entry needs both write and search permission on the folder, checked here
  // for the effective user.
  if (faccessat(FFolder.Get(), ".", W_OK | X_OK, AT_EACCESS) == 0) return;
  const int error = errno;
  if (error != EACCES && error != EPERM) {
    errno = error;
    FailWithErrno();
  }
  const std::string name = folder.empty() ? "." : folder;
  Fail(TProblem::FolderNotWritable,
       "its folder " + name + " may not be written (" + std::strerror(error) +
           "), and the file is replaced by a new one made there",
       error, name);
}

void OutputFile::OpenTemporary(Temporary temporary, const struct stat* existing) {
  // The mask drops the file type and keeps the permission, set-ID and sticky bits: 0100644 becomes
  // 0644. A new file asks for 0666, which the umask reduces.
  const mode_t mode = existing != nullptr ? existing->st_mode & 07777 : 0666;
  RemoveLeftoverTemporaries(FFolder.Get());
  // The unnamed file gets its name through /proc at Commit.
  if (temporary == Temporary::Unnamed && access("/proc/self/fd", X_OK) == 0) {
    FFile = Descriptor(openat(FFolder.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    // These three errors mean that unnamed files are not to be had here; FFile stays at -1 and the
    // named branch below takes over. Any other error is a real failure.
    if (FFile.Get() < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      FailWithErrno();
    }
  }
  if (FFile.Get() < 0) {
    FTemporaryName = MakeHiddenName([&](const std::string& name) {
      FFile = Descriptor(
          openat(FFolder.Get(), name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode));
      return FFile.Get() >= 0;
    });
  }
  if (existing != nullptr) {
    KeepOwner(*existing);
    // After the owner: a change of owner clears the set-user-ID bits.
    if (fchmod(FFile.Get(), mode) != 0) FailWithErrno();
    // Comes after fchmod, which would change the mask of an access ACL already copied.
    KeepAttributes();
  }
  FDescriptor = FFile.Get();
}

void OutputFile::KeepOwner(const struct stat& existing) const {
  struct stat made {};
  if (fstat(FFile.Get(), &made) != 0) FailWithErrno();
  // A matching owner and group need no fchown, which an ordinary user could be refused.
  if (made.st_uid == existing.st_uid && made.st_gid == existing.st_gid) return;
  if (fchown(FFile.Get(), existing.st_uid, existing.st_gid) == 0) return;
  const int error = errno;
  if (error != EPERM) {
    errno = error;
    FailWithErrno();
  }
  Fail(TProblem::OwnerNotKept,
       "it belongs to user " + std::to_string(existing.st_uid) + " and group " +
           std::to_string(existing.st_gid) + ", which a new file made by this user cannot keep",
       error);
}

// Exactly the old file's attributes: also none that the folder's default ACL
// gave the new file.
void OutputFile::KeepAttributes() const {
  const std::string old = FTarget;
  const int fd = FFile.Get();
  const std::optional<std::vector<std::string>> oldNames =
      AttributeNames([&](char* list, size_t size) { return llistxattr(old.c_str(), list, size); });
  const std::optional<std::vector<std::string>> newNames =
      AttributeNames([&](char* list, size_t size) { return flistxattr(fd, list, size); });
  if (!oldNames || !newNames) {
    const int error = errno;
    Fail(TProblem::AttributeNotKept,
         std::string("its extended attributes cannot be listed: ") + std::strerror(error), error);
  }
  const std::vector<std::string>& names = *oldNames;
  // With old names {user.a} and new names {user.a, user.b}, this removes user.b; the loop after it
  // copies the values.
  for (const std::string& name : *newNames) {
    if (std::find(names.begin(), names.end(), name) == names.end() &&
        fremovexattr(fd, name.c_str()) != 0) {
      Fail(TProblem::AttributeNotKept,
           "the new file's extended attribute " + name +
               " cannot be removed: " + std::strerror(errno),
           errno, name);
    }
  }
  for (const std::string& name : names) {
    const std::optional<std::vector<char>> value = AttributeValue(
        [&](char* into, size_t size) { return lgetxattr(old.c_str(), name.c_str(), into, size); });
    // One the new file got alike (a security label) is left: setting it
    // again may need a right the user lacks.
    if (value && value == AttributeValue([&](char* into, size_t size) {
                   return fgetxattr(fd, name.c_str(), into, size);
                 })) {
      continue;
    }
    if (!value || fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) != 0) {
      Fail(TProblem::AttributeNotKept,
           "its extended attribute " + name + " cannot be kept: " + std::strerror(errno), errno,
           name);
    }
  }
}

template <class Make>
std::unique_ptr<OutputFile::PendingName> OutputFile::MakeHiddenName(Make&& make) const {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // Armed before it is made, so that no signal finds it made and unarmed.
    auto pending = std::make_unique<PendingName>(FFolder.Get(), TemporaryNameOfThisProcess());
    if (make(pending->name)) return pending;
    // The name was not made here, and after EEXIST it belongs to somebody else's file, so `kept`
    // stops the destructor from unlinking it. errno is saved before the cleanup can change it.
    const int error = errno;
    pending->kept = true;
    pending.reset();
    if (error != EEXIST) {
      errno = error;
      FailWithErrno();
    }
  }
  // Reached when all kNameAttempts random names were taken.
  errno = EEXIST;
  FailWithErrno();
}

bool OutputFile::LinkUnnamedAs(const std::string& name) const {
  const std::string self = "/proc/self/fd/" + std::to_string(FFile.Get());
  // AT_SYMLINK_FOLLOW makes linkat go through the /proc entry to the open file; without it the
  // call would try to link the entry itself.
  return linkat(AT_FDCWD, self.c_str(), FFolder.Get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void OutputFile::CheckNameUnchanged() const {
  struct stat info {};
  // Stays empty when nothing stands at the name, which equals the empty FReplacing of a new file,
  // so one comparison serves both cases.
  std::optional<FileVersion> now;
  // A symbolic link put at the name meanwhile is not followed: its own inode differs from the
  // recorded one and counts as a change.
  if (fstatat(FFolder.Get(), FName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    now = FileVersionOf(info);
  } else if (errno != ENOENT) {
    FailWithErrno();
  }
  // Through the name as given, too: a link may have been pointed elsewhere.
  if (now == FReplacing && FileVersionAt(FPath) == FReplacing) return;
  if (FReplacing) {
    Fail(TProblem::Changed,
         "another program changed or replaced it while it was being written; what that program "
         "wrote is kept");
  }
  Fail(TProblem::Appeared,
       "another program made a file of that name while it was being written; that file is kept");
}

void OutputFile::TakeNewName() {
  if (FTemporaryName) {
    // The kernel refuses with EEXIST if a file has appeared since CheckNameUnchanged, and linkat
    // in the other branch does the same, so neither overwrites it.
    if (renameat2(FFolder.Get(), FTemporaryName->name.c_str(), FFolder.Get(), FName.c_str(),
                  RENAME_NOREPLACE) == 0) {
      FTemporaryName->kept = true;
      return;
    }
    // A file system without the flag gets the check just made.
    if (errno == EINVAL) return RenameOver(std::move(FTemporaryName));
  } else if (LinkUnnamedAs(FName)) {
    return;
  }
  if (errno == EEXIST) {
    Fail(TProblem::Appeared,
         "another program made a file of that name while it was being written; that file is "
         "kept");
  }
  FailWithErrno();
}

// Takes ownership of the hidden name: if the rename fails, the exception destroys `from`, which
// unlinks it. After a successful rename that name is gone, and `kept` prevents a needless unlink.
void OutputFile::RenameOver(std::unique_ptr<PendingName> from) {
  if (renameat(FFolder.Get(), from->name.c_str(), FFolder.Get(), FName.c_str()) != 0) {
    FailWithErrno();
  }
  from->kept = true;
}
