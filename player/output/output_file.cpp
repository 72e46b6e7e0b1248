/*
 * The constructor settles the destination: it follows links to the final target, holds that
 * target's folder open, refuses what may not be written, and opens either the destination itself
 * or a temporary file beside it. Write sends bytes to whichever descriptor was chosen. Commit
 * syncs a temporary file and brings it to the final name by link or rename, while a direct output
 * is only marked committed. Later steps work relative to the held folder, so renaming that folder
 * meanwhile does not lead them elsewhere.
 */
#include "player/output/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "player/output/removed_on_signal.h"

namespace {

// As many as the system follows in one path.
constexpr int kMaxLinkHops = 40;
constexpr int kNameAttempts = 100;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Hidden and short, so that any valid output name leaves room for it.
std::string RandomShortName() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[10];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    throw std::runtime_error(std::string("no random numbers: ") + std::strerror(errno));
  }
  std::string name = ".tmp";
  // The -1 leaves out the terminating zero, so byte 200 gives 200 % 62 = 14, the letter o.
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

}  // namespace

// The destructor's body runs while removal is still armed, so a signal during the unlink finds the
// name covered. removal is declared after name because it is built from it, and the folder
// descriptor must outlive this object.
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

// The swap leaves the old descriptor with the temporary assigned from, whose destructor closes it.
OutputFile::Descriptor& OutputFile::Descriptor::operator=(Descriptor&& other) noexcept {
  std::swap(FFd, other.FFd);
  return *this;
}

bool OutputFile::Descriptor::Close() {
  // Forgotten before closing, so the destructor cannot close the number again after another open
  // has reused it.
  const int fd = std::exchange(FFd, -1);
  return fd < 0 || ::close(fd) == 0;
}

OutputFile::OutputFile(std::string path, std::optional<FileIdentity> reading, Temporary temporary)
    : FPath(std::move(path)) {
  if (FPath.empty()) Fail("the name is empty");
  if (FPath == "-") {
    OpenStandardOutput(reading);
    return;
  }
  if (FPath.back() == '/') Fail("the name ends in '/', so it names a folder");
  const std::string target = FollowLinks();
  const std::string folder = FolderOf(target);
  FName = target.substr(folder.size());
  if (FName == "." || FName == ".." || FName.empty()) Fail("it is a folder");
  FFolder =
      Descriptor(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (FFolder.Get() < 0) FailWithErrno();

  struct stat info {};
  if (fstatat(FFolder.Get(), FName.c_str(), &info, 0) != 0) {
    if (errno != ENOENT) FailWithErrno();
    OpenTemporary(temporary, 0666, false);
    return;
  }
  if (reading && FileIdentity{info.st_dev, info.st_ino} == *reading) {
    Fail("it is the file being read");
  }
  if (S_ISDIR(info.st_mode)) Fail("it is a folder");
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    // A FIFO waits here for its reader, as a shell's redirection does.
    FFile = Descriptor(openat(FFolder.Get(), FName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (FFile.Get() < 0) FailWithErrno();
    FDescriptor = FFile.Get();
    FDirect = true;
    return;
  }
  if (!S_ISREG(info.st_mode)) Fail("it is neither a file, a FIFO nor a character device");
  // The rename at Commit needs rights on the folder alone, so the file's own write permission is
  // asked for here, with the effective ids.
  if (faccessat(FFolder.Get(), FName.c_str(), W_OK, AT_EACCESS) != 0) FailWithErrno();
  FExisting = true;
  OpenTemporary(temporary, info.st_mode & 07777, true);
}

OutputFile::~OutputFile() = default;

void OutputFile::Write(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(FDescriptor, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailWithErrno();
    // A write may take less than asked: 4096 of 10000 bytes leaves 5904 for the next round.
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
}

void OutputFile::Commit() {
  if (FCommitted) throw std::logic_error("committed twice: " + FPath);
  if (FDirect) {
    FCommitted = true;
    return;
  }
  if (fsync(FFile.Get()) != 0) FailWithErrno();
  if (FTemporaryName) {
    // Closed before the rename, so that an error reported by the close leaves the existing file in
    // place.
    if (!FFile.Close()) FailWithErrno();
    RenameOver(std::move(FTemporaryName));
  } else if (FExisting || !LinkUnnamedAs(FName)) {
    // A file that came meanwhile is replaced as one that was there.
    if (!FExisting && errno != EEXIST) FailWithErrno();
    // A link cannot replace an existing name, so the file is linked under a short name and renamed
    // over the final one. The link goes through the open descriptor, which is why the close comes
    // afterwards.
    RenameOver(MakeShortName([&](const std::string& name) { return LinkUnnamedAs(name); }));
  }
  if (!FFile.Close()) FailWithErrno();
  FCommitted = true;
}

void OutputFile::Fail(const std::string& why) const {
  throw std::runtime_error("cannot write " + FPath + ": " + why);
}

void OutputFile::FailWithErrno() const {
  Fail(std::strerror(errno));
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
    // Forty links are followed; finding a forty-first ends in ELOOP.
    if (hops == kMaxLinkHops) {
      errno = ELOOP;
      FailWithErrno();
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0) FailWithErrno();
    target.resize(static_cast<size_t>(length));
    // A relative target counts from the link's own folder: music/a.wav pointing to b.wav becomes
    // music/b.wav.
    path = target.starts_with('/') ? target : FolderOf(path) + target;
  }
}

void OutputFile::OpenStandardOutput(const std::optional<FileIdentity>& reading) {
  FPath = "to standard output";
  FDescriptor = STDOUT_FILENO;
  FDirect = true;
  struct stat info {};
  if (fstat(FDescriptor, &info) != 0) FailWithErrno();
  if (reading && FileIdentity{info.st_dev, info.st_ino} == *reading) {
    Fail("it is the file being read");
  }
  if (isatty(FDescriptor) == 1) Fail("it is a terminal; redirect it to a file or a pipe");
}

void OutputFile::OpenTemporary(Temporary temporary, mode_t mode, bool keepMode) {
  // The unnamed file gets its name through /proc at Commit.
  if (temporary == Temporary::Unnamed && access("/proc/self/fd", X_OK) == 0) {
    FFile = Descriptor(openat(FFolder.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (FFile.Get() < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      FailWithErrno();
    }
  }
  if (FFile.Get() < 0) {
    // Reached for Named, without /proc, or where unnamed files are not supported. O_EXCL makes a
    // taken name fail with EEXIST, and another is then drawn.
    FTemporaryName = MakeShortName([&](const std::string& name) {
      FFile = Descriptor(
          openat(FFolder.Get(), name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode));
      return FFile.Get() >= 0;
    });
  }
  // The umask may have cleared bits from the mode given to openat; fchmod sets the old file's bits
  // exactly.
  if (keepMode && fchmod(FFile.Get(), mode) != 0) FailWithErrno();
  FDescriptor = FFile.Get();
}

template <class Make>
std::unique_ptr<OutputFile::PendingName> OutputFile::MakeShortName(Make&& make) const {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // Armed before it is made, so that no signal finds it made and unarmed.
    auto pending = std::make_unique<PendingName>(FFolder.Get(), RandomShortName());
    if (make(pending->name)) return pending;
    // Saved because the reset below may change errno. After a failed make the name may belong to
    // someone else's file, so it is marked kept, or the destructor would delete that file.
    const int error = errno;
    pending->kept = true;
    pending.reset();
    if (error != EEXIST) {
      errno = error;
      FailWithErrno();
    }
  }
  errno = EEXIST;
  FailWithErrno();
}

bool OutputFile::LinkUnnamedAs(const std::string& name) const {
  const std::string self = "/proc/self/fd/" + std::to_string(FFile.Get());
  return linkat(AT_FDCWD, self.c_str(), FFolder.Get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void OutputFile::RenameOver(std::unique_ptr<PendingName> from) {
  if (renameat(FFolder.Get(), from->name.c_str(), FFolder.Get(), FName.c_str()) != 0) {
    FailWithErrno();
  }
  // Set only after success: when the rename fails, the destructor still removes the short name.
  from->kept = true;
}
