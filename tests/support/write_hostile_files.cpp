// Writes the hostile files of hostile_files.h into a folder, for measuring
// the program on them by hand:
//   write_hostile_files FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/hostile_files.h"
#include "tests/support/ogg_craft.h"
#include "tests/support/ogg_fixture.h"

namespace {

void save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  // The stream is a temporary, so the file is closed before the line with its size is printed.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  std::printf("%s %zu\n", path.c_str(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  // Makes missing parent folders too and accepts a folder that exists, where files of the same
  // names are overwritten.
  std::filesystem::create_directories(folder);
  // 60 * 44100 = 2,646,000 frames, one minute at 44100 Hz; both tails and the stray page below are
  // put on this same song.
  const std::vector<uint8_t> song = test_support::makeOgg({.channels = 2, .frames = 60 * 44100});
  save(folder / "song.ogg", song);
  save(folder / "tail20.ogg", test_support::withFakePageTail(song, 20 * 1000 * 1000));
  save(folder / "tail60.ogg", test_support::withFakePageTail(song, 60 * 1000 * 1000));
  save(folder / "links30k.ogg", test_support::makeTinyChain(30000));
  save(folder / "links300k.ogg", test_support::makeTinyChain(300000));
  save(folder / "stray.ogg", test_support::withStrayPageAfterTheEnd(song, 99999999));
  save(folder / "comment100m.ogg", test_support::songWithAHugeComment(100 * 1000 * 1000));
  // Each shape is made only when its turn comes. Its name becomes part of the file name, so names
  // must differ or a later file replaces an earlier one.
  for (const auto& shape : test_support::unsurvivableShapes()) {
    save(folder / ("after_real_" + shape.name + ".ogg"),
         test_support::afterARealLink(shape.make()));
  }
  return 0;
}
