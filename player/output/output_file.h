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
//   the file system has them, otherwise under a short hidden name that a
//   signal ending the process removes (removed_on_signal.h). An existing file
//   keeps its permission bits; one the user may not write is refused.
// Every failure raises std::runtime_error with one line for the user that
// names the path as given: "cannot write PATH: why".

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

// Which file a name leads to.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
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

  void Write(std::span<const uint8_t> bytes);
  // Makes the written bytes the file at the path.
  void Commit();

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

  [[noreturn]] void Fail(const std::string& why) const;
  [[noreturn]] void FailWithErrno() const;
  std::string FollowLinks() const;
  void OpenStandardOutput(const std::optional<FileIdentity>& reading);
  void OpenTemporary(Temporary temporary, mode_t mode, bool keepMode);
  // A short hidden name in the folder, armed for removal on a signal and
  // made by `make`, which returns false with errno set when it could not
  // (EEXIST: another has the name, so another is tried).
  template <class Make>
  std::unique_ptr<PendingName> MakeShortName(Make&& make) const;
  bool LinkUnnamedAs(const std::string& name) const;
  void RenameOver(std::unique_ptr<PendingName> from);

  std::string FPath;  // as given, for messages
  Descriptor FFolder;
  std::string FName;  // the final name in FFolder
  Descriptor FFile;
  int FDescriptor = -1;  // what Write writes to: FFile, or standard output
  bool FDirect = false;
  bool FExisting = false;
  bool FCommitted = false;
  std::unique_ptr<PendingName> FTemporaryName;  // of a named temporary file
};
