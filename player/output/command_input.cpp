/*
 * Loads the whole file into a memory stream and returns it with the device and inode reported by
 * that same load, turning each other result into an exception whose single line names the path.
 */
#include "player/output/command_input.h"

#include <cstring>
#include <stdexcept>

TCommandInput ReadCommandInput(const std::string& path, const std::string& verb) {
  auto stream = std::make_unique<rtl::TMemoryStream>();
  const rtl::TFileLoad load = stream->TryLoadFromFile(path);
  using Result = rtl::TFileLoad::TResult;
  switch (load.result) {
    case Result::Loaded:
      return {std::move(stream), {load.device, load.inode}};
    case Result::CannotOpen:
      throw std::runtime_error("cannot open " + path + ": " + std::strerror(load.error));
    case Result::NotARegularFile:
      throw std::runtime_error("cannot " + verb + " " + path + ": it is not a regular file");
    case Result::TooLarge:
      throw std::runtime_error("cannot " + verb + " " + path + ": it is 2 GiB or larger");
    case Result::CannotRead:
      throw std::runtime_error("cannot read " + path + ": " +
                               (load.error != 0 ? std::strerror(load.error) : "it got shorter"));
  }
  // Reached only by a value without a case above, since each case returns or throws.
  throw std::logic_error("unknown load result");
}
