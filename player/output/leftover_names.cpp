#include "player/output/leftover_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace {

constexpr std::string_view kPrefix = ".oggvorbis-zelk-";
constexpr std::string_view kSuffix = ".tmp";
constexpr size_t kRandomLetters = 10;
// Leaves room in a name for the rest, whatever the host is called.
constexpr size_t kLongestHost = 64;

// The host's name as it may stand in a file name.
std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  std::string host(name, strnlen(name, kLongestHost));
  for (char& c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (!plain) c = '_';
  }
  return host.empty() ? "localhost" : host;
}

std::string RandomLetters() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[kRandomLetters];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    throw std::runtime_error(std::string("no random numbers: ") + std::strerror(errno));
  }
  std::string letters;
  for (unsigned char r : random) letters += kLetters[r % (sizeof kLetters - 1)];
  return letters;
}

struct Owner {
  std::string_view host;
  pid_t pid = 0;
};

// Whose a name of ours is; nullopt for any other name. The host may hold
// dashes, so the name is read from its end.
std::optional<Owner> OwnerOf(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  const size_t randomDash = name.rfind('-');
  if (randomDash == std::string_view::npos || name.size() - randomDash - 1 != kRandomLetters) {
    return std::nullopt;
  }
  name = name.substr(0, randomDash);
  const size_t pidDash = name.rfind('-');
  if (pidDash == std::string_view::npos) return std::nullopt;
  const std::string_view digits = name.substr(pidDash + 1);
  Owner owner{name.substr(0, pidDash)};
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), owner.pid);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      owner.pid <= 0) {
    return std::nullopt;
  }
  return owner;
}

bool Runs(pid_t pid) {
  return kill(pid, 0) == 0 || errno != ESRCH;
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

}  // namespace

std::string TemporaryNameOfThisProcess() {
  return std::string(kPrefix) + HostName() + "-" + std::to_string(getpid()) + "-" +
         RandomLetters() + std::string(kSuffix);
}

void RemoveLeftoverTemporaries(int folder) {
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  const std::unique_ptr<DIR, DirectoryCloser> directory(fdopendir(listing));
  if (!directory) {
    close(listing);
    return;
  }
  const std::string host = HostName();
  while (const dirent* entry = readdir(directory.get())) {
    const std::optional<Owner> owner = OwnerOf(entry->d_name);
    if (!owner || owner->host != host || owner->pid == getpid() || Runs(owner->pid)) continue;
    struct stat info {};
    if (fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    // Another process may be removing it at the same moment; either way it
    // goes, and nothing of this output depends on it.
    unlinkat(folder, entry->d_name, 0);
  }
}
