#pragma once
// A file the program writes for the user, made so that nothing of the user's
// is lost and nothing is left behind:
// - never the file being read (same device and inode, through any name);
// - a symbolic link is written through: the link stays, its target gets the
//   new contents;
// - "-" is standard output; a FIFO or a character device is written directly,
//   without a temporary file or a rename;
// - a regular file is written beside its final place and takes its name only
//   at Commit, replacing what stood there at once: as an unnamed file where
//   the file system has them, otherwise under a hidden name that says whose it
//   is (host and process), which a signal ending the process removes
//   (removed_on_signal.h) and which the next output into that folder removes
//   when its process no longer runs (after a SIGKILL);
// - an existing file keeps its permission bits, owner, group and extended
//   attributes (ACLs included); one the user may not write, one whose owner
//   or attributes could not be kept and one with other names (hard links,
//   which a replaced file would part from) are refused;
// - at Commit the name must still lead to the file that stood there at the
//   open (the same device, inode, size and modification time), or still lead
//   nowhere: what another program wrote meanwhile is kept and the write is
//   refused.
// Every failure raises EOutputFileError with one line for the user that names
// the path as given: "cannot write PATH: why".

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "player/output/file_version.h"

class EOutputFileError : public std::runtime_error {
 public:
  enum class TProblem {
    EmptyName,
    NamesFolder,  // the name ends in '/'
    IsFolder,
    IsInput,
    NotAFile,  // neither a file, a FIFO nor a character device
    Terminal,
    FileNotWritable,    // SystemError() says why
    FolderNotWritable,  // Detail() is the folder, SystemError() says why
    HardLinks,          // Count() names
    OwnerNotKept,
    AttributeNotKept,  // Detail() is the attribute, SystemError() says why
    Changed,           // another program changed or replaced the file meanwhile
    Appeared,          // another program made a file at the name meanwhile
    System,            // SystemError() says why
  };

  EOutputFileError(TProblem problem, const std::string& line, int systemError = 0,
                   std::string detail = {}, int64_t count = 0)
      : std::runtime_error(line),
        FProblem(problem),
        FSystemError(systemError),
        FDetail(std::move(detail)),
        FCount(count) {}

  TProblem Problem() const { return FProblem; }
  int SystemError() const { return FSystemError; }  // errno, or 0
  const std::string& Detail() const { return FDetail; }
  int64_t Count() const { return FCount; }

 private:
  TProblem FProblem;
  int FSystemError;
  std::string FDetail;
  int64_t FCount;
};

class OutputFile {
 public:
  enum class Temporary {
    // Unnamed where the file system has such files, else Named.
    Unnamed,
    Named,
  };

  // `reading` is the file the output must not be.
  OutputFile(std::string path, std::optional<FileIdentity> reading,
             Temporary temporary = Temporary::Unnamed);
  // Without a Commit the new contents go: a temporary file is removed, and
  // what stood at the path is as it was (a direct output keeps what it got).
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Bytes go straight to their destination, with no taking them back.
  bool Direct() const { return FDirect; }
  // The file the output replaces as it was at the open; nullopt for a new
  // file and a direct output.
  const std::optional<FileVersion>& Replacing() const { return FReplacing; }

  void Write(std::span<const uint8_t> bytes);
  // Reads back what was written, from `offset`; the number of bytes read.
  // Only for a file that is not Direct.
  size_t ReadBack(uint64_t offset, std::span<uint8_t> into) const;
  // Makes the written bytes the file at the path.
  void Commit();

  // For tests: runs in every Commit after the bytes are written and before
  // the name is checked and taken, where another program's change is the
  // hardest to see. Empty to remove it.
  static void SetBeforeCommitHook(std::function<void()> hook);

 private:
  class Descriptor {
   public:
    Descriptor() = default;
    explicit Descriptor(int fd) : FFd(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept;
    int Get() const { return FFd; }
    // Closes it now; false with errno set when the close failed.
    bool Close();

   private:
    int FFd = -1;
  };
  // A name in the folder that goes again unless kept.
  struct PendingName;

  [[noreturn]] void Fail(EOutputFileError::TProblem problem, const std::string& why,
                         int systemError = 0, const std::string& detail = {},
                         int64_t count = 0) const;
  [[noreturn]] void FailWithErrno() const;
  std::string FollowLinks() const;
  void OpenStandardOutput(const std::optional<FileIdentity>& reading);
  void CheckFolderWritable(const std::string& folder) const;
  void OpenTemporary(Temporary temporary, const struct stat* existing);
  void KeepOwner(const struct stat& existing) const;
  void KeepAttributes() const;
  // A hidden name in the folder, armed for removal on a signal and made by
  // `make`, which returns false with errno set when it could not (EEXIST:
  // another has the name, so another is tried).
  template <class Make>
  std::unique_ptr<PendingName> MakeHiddenName(Make&& make) const;
  bool LinkUnnamedAs(const std::string& name) const;
  // Refuses when the name no longer leads to what stood there at the open.
  void CheckNameUnchanged() const;
  void TakeNewName();
  void RenameOver(std::unique_ptr<PendingName> from);

  std::string FPath;  // as given, for messages
  Descriptor FFolder;
  std::string FTarget;  // the path with its links followed
  std::string FName;    // the final name in FFolder
  Descriptor FFile;
  int FDescriptor = -1;  // what Write writes to: FFile, or standard output
  bool FDirect = false;
  bool FCommitted = false;
  std::optional<FileVersion> FReplacing;
  std::unique_ptr<PendingName> FTemporaryName;  // of a named temporary file
};
