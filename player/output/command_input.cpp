/*
 * Loads or opens the file that a command reads and turns a refused outcome into an exception whose
 * text names the path. ReadCommandInput takes the whole file into memory, while OpenCommandSource
 * leaves it to be read by parts. Both pass the outcome through CheckLoaded before they build their
 * result, so a returned stream or source has its device and inode beside it.
 */
#include "player/output/command_input.h"

#include <cstring>
#include <stdexcept>

namespace {

// Returns when the file was loaded or opened; throws the refusal otherwise.
void CheckLoaded(const rtl::TFileLoad& load, const std::string& path, const std::string& verb) {
  using Result = rtl::TFileLoad::TResult;
  switch (load.result) {
    case Result::Loaded:
      return;
    case Result::CannotOpen:
      throw std::runtime_error("cannot open " + path + ": " + std::strerror(load.error));
    case Result::NotARegularFile:
      throw std::runtime_error("cannot " + verb + " " + path + ": it is not a regular file");
    case Result::TooLarge:
      throw std::runtime_error("cannot " + verb + " " + path + ": it is 2 GiB or larger");
    // An error of 0 means that no system error was recorded, so the text says the file got shorter
    // instead of passing 0 to strerror.
    case Result::CannotRead:
      throw std::runtime_error("cannot read " + path + ": " +
                               (load.error != 0 ? std::strerror(load.error) : "it got shorter"));
  }
  throw std::logic_error("unknown load result");
}

}  // namespace

TCommandInput ReadCommandInput(const std::string& path, const std::string& verb) {
  auto stream = std::make_unique<rtl::TMemoryStream>();
  const rtl::TFileLoad load = stream->TryLoadFromFile(path);
  CheckLoaded(load, path, verb);
  return {std::move(stream), {load.device, load.inode}};
}

TCommandSource OpenCommandSource(const std::string& path, const std::string& verb) {
  OggVorbisUnit::FileSource::Opening opening = OggVorbisUnit::FileSource::open(path);
  CheckLoaded(opening.outcome, path, verb);
  return {std::move(opening.source), {opening.outcome.device, opening.outcome.inode}};
}
