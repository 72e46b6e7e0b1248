/*
 * Tests how the binding loads its four libraries, fills entryTable from them and lets them go.
 * Loading runs in the order ogg, vorbis, vorbisenc, vorbisfile and stops at the first failure;
 * freeing clears handles and entries. All this is global state, so LoaderTest frees the libraries
 * and restores the default file names around each test. A test steers a full load by changing
 * libraryFileNames first, then inspects handles and counts of non-null entries. Stub libraries
 * lacking one entry take the place of vorbisfile where a lookup has to fail.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/OggVorbisUnit.h"

using namespace OggVorbisUnit;

namespace {

constexpr const char* missingLibrary = "libzelk-no-such-library.so.0";

std::string fakeVorbisFileWithout(const std::string& entry) {
  // The build supplies one stub library per omitted entry under this naming scheme, so a new name
  // used here needs a library to match.
  return std::string(ZELK_FAKE_LIBRARY_DIR) + "/libfake_vorbisfile_without_" + entry + ".so";
}

// Whether the module is mapped at all, whoever holds it.
bool isMapped(const std::string& path) {
  // RTLD_NOLOAD finds a module that is already present and loads nothing. Success still adds a
  // reference, which is given back at once; otherwise the question itself would keep the module
  // mapped.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

struct EntryCounts {
  int ogg;
  int vorbis;
  int vorbisEnc;
  int vorbisFile;
  bool operator==(const EntryCounts&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EntryCounts.
void PrintTo(const EntryCounts& c, std::ostream* os) {
  *os << "{" << c.ogg << ", " << c.vorbis << ", " << c.vorbisEnc << ", " << c.vorbisFile << "}";
}

EntryCounts setEntryCounts() {
// Each entry expands to +(1) or +(0), and the leading 0 turns the list into one sum: three entries
// with the middle one null give 0 +(1) +(0) +(1) = 2.
#define COUNT_IF_SET(name) +(entryTable.name != nullptr ? 1 : 0)
  return {0 OGGVORBIS_OGG_ENTRIES(COUNT_IF_SET), 0 OGGVORBIS_VORBIS_ENTRIES(COUNT_IF_SET),
          0 OGGVORBIS_VORBISENC_ENTRIES(COUNT_IF_SET),
          0 OGGVORBIS_VORBISFILE_ENTRIES(COUNT_IF_SET)};
#undef COUNT_IF_SET
}

std::vector<std::string> nullVorbisFileEntries() {
  std::vector<std::string> names;
// #name gives the entry's spelling, so the result holds names in the order of the entry list.
#define NOTE_IF_NULL(name) \
  if (entryTable.name == nullptr) names.push_back(#name);
  OGGVORBIS_VORBISFILE_ENTRIES(NOTE_IF_NULL)
#undef NOTE_IF_NULL
  return names;
}

constexpr EntryCounts noEntries{0, 0, 0, 0};
// The sizes of the four entry lists. Adding or removing an entry means changing the number here
// and the literal counts in the tests below.
constexpr EntryCounts allEntries{47, 29, 6, 24};

// Copies the handles as they are at the call, in the order of libraryFileNames, so index 3 is
// vorbisfile in both.
std::vector<HMODULE> handles() {
  return {OggHandle, VorbisHandle, VorbisEncHandle, VorbisFileHandle};
}

class LoaderTest : public ::testing::Test {
 protected:
  // Something else in the same process may have left the libraries loaded, so cleaning up
  // afterwards alone would not give a known start.
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  static void reset() {
    FreeOggVorbisLibraries();
    libraryFileNames = defaultLibraryFileNames;
  }

  void expectNothingLoaded() {
    for (HMODULE handle : handles()) EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(setEntryCounts(), noEntries);
  }
};

TEST_F(LoaderTest, StartUpFilledTheCallbacksRecord) {
  // SetUp has just freed the libraries, so this also shows that freeing leaves the record filled.
  EXPECT_EQ(OggVorbisCallbacks.read_func, &StreamRead);
  EXPECT_EQ(OggVorbisCallbacks.seek_func, &StreamSeek);
  EXPECT_EQ(OggVorbisCallbacks.close_func, &StreamClose);
  EXPECT_EQ(OggVorbisCallbacks.tell_func, &StreamTell);
}

TEST_F(LoaderTest, TheInstalledLibrariesLoadWithEveryEntryResolved) {
  ASSERT_TRUE(LoadOggVorbisLibraries());
  for (HMODULE handle : handles()) EXPECT_NE(handle, nullptr);
  EXPECT_EQ(setEntryCounts(), allEntries);

  FreeOggVorbisLibraries();
  expectNothingLoaded();
}

// The library at `missing` cannot be found: the ones before it stay loaded
// with their entries, and the ones after it are never tried (they would load).
class MissingLibraryTest : public LoaderTest, public ::testing::WithParamInterface<int> {};

TEST_P(MissingLibraryTest, StopsTheSequenceAndKeepsWhatLoadedUntilFreed) {
  const int missing = GetParam();
  libraryFileNames[static_cast<size_t>(missing)] = missingLibrary;

  EXPECT_FALSE(LoadOggVorbisLibraries());

  const std::vector<HMODULE> after = handles();
  for (int i = 0; i < 4; ++i) {
    if (i < missing) {
      EXPECT_NE(after[static_cast<size_t>(i)], nullptr) << "library " << i;
    } else {
      EXPECT_EQ(after[static_cast<size_t>(i)], nullptr) << "library " << i;
    }
  }
  // With missing at 2 this is {47, 29, 0, 0}. The last count is always 0, since vorbisfile is
  // either the missing library or comes after it.
  const EntryCounts expected{missing > 0 ? 47 : 0, missing > 1 ? 29 : 0, missing > 2 ? 6 : 0, 0};
  EXPECT_EQ(setEntryCounts(), expected);

  FreeOggVorbisLibraries();
  expectNothingLoaded();
}

INSTANTIATE_TEST_SUITE_P(EachLibrary, MissingLibraryTest, ::testing::Values(0, 1, 2, 3));

TEST_F(LoaderTest, AMissingUncalledNameLeavesANullEntryAndStillLoads) {
  const std::string fake = fakeVorbisFileWithout("ov_test_open");
  // The string is kept in a variable because the pointer from c_str() is valid only as long as it
  // lives.
  libraryFileNames[3] = fake.c_str();

  EXPECT_TRUE(LoadOggVorbisLibraries());

  EXPECT_NE(VorbisFileHandle, nullptr);
  EXPECT_EQ(nullVorbisFileEntries(), std::vector<std::string>{"ov_test_open"});
  EXPECT_EQ(setEntryCounts(), (EntryCounts{47, 29, 6, 23}));
}

// Nothing checks an entry before calling it, so a vorbisfile without one of
// the player's ten is refused and let go again.
class MissingCalledEntryTest : public LoaderTest,
                               public ::testing::WithParamInterface<std::string> {};

TEST_P(MissingCalledEntryTest, FailsTheLoadAndReleasesThatLibrary) {
  const std::string fake = fakeVorbisFileWithout(GetParam());
  libraryFileNames[3] = fake.c_str();

  EXPECT_FALSE(LoadOggVorbisLibraries());

  EXPECT_EQ(VorbisFileHandle, nullptr);
  // The stub exports the other 23 names, but none may stay in the table, as they would point into
  // a module that is no longer mapped. The three libraries before it keep their entries.
  EXPECT_EQ(setEntryCounts(), (EntryCounts{47, 29, 6, 0}));
  EXPECT_FALSE(isMapped(fake));
  EXPECT_NE(VorbisEncHandle, nullptr);
}

INSTANTIATE_TEST_SUITE_P(EachCalledEntry, MissingCalledEntryTest,
                         ::testing::Values("ov_open_callbacks", "ov_clear", "ov_read", "ov_bitrate",
                                           "ov_time_total", "ov_raw_total", "ov_time_tell",
                                           "ov_raw_tell", "ov_time_seek", "ov_raw_seek",
                                           "ov_pcm_tell", "ov_pcm_total", "ov_pcm_seek",
                                           "ov_comment"));

TEST_F(LoaderTest, FreeWithNothingLoadedLeavesEverythingCleared) {
  FreeOggVorbisLibraries();
  FreeOggVorbisLibraries();
  expectNothingLoaded();
}

// A reference of the test's own keeps the module mapped exactly as long as
// the binding does not release more than it took.
TEST_F(LoaderTest, EveryLoadedModuleIsReleasedExactlyOnce) {
  const std::string fake = fakeVorbisFileWithout("ov_test_open");
  // RTLD_LOCAL keeps the stub's symbols, named like the real library's, from resolving references
  // in other modules.
  void* ownReference = dlopen(fake.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(ownReference, nullptr) << dlerror();

  ASSERT_TRUE(LoadVorbisFileLibrary(fake));
  // The test holds one reference and the first load adds another. The second load must give up the
  // first one's, so the count stays at two, the first free brings it to one, and the second free
  // must leave it there. A leaked reference would keep the module mapped after the final dlclose.
  ASSERT_TRUE(LoadVorbisFileLibrary(fake));
  EXPECT_EQ(setEntryCounts(), (EntryCounts{0, 0, 0, 23}));
  FreeOggVorbisLibraries();
  FreeOggVorbisLibraries();
  expectNothingLoaded();
  EXPECT_TRUE(isMapped(fake));

  dlclose(ownReference);
  EXPECT_FALSE(isMapped(fake));
}

TEST_F(LoaderTest, AFailedLoadStoresTheNullHandleAndDropsTheOldModulesEntries) {
  const std::string fake = fakeVorbisFileWithout("ov_test_open");
  ASSERT_TRUE(LoadVorbisFileLibrary(fake));

  // The old module is let go even though nothing replaces it, so its entries must go too or they
  // would dangle.
  EXPECT_FALSE(LoadVorbisFileLibrary(missingLibrary));

  EXPECT_EQ(VorbisFileHandle, nullptr);
  EXPECT_EQ(setEntryCounts(), noEntries);
  EXPECT_FALSE(isMapped(fake));
}

TEST_F(LoaderTest, ClearingTheEntriesLeavesTheHandles) {
  ASSERT_TRUE(LoadOggVorbisLibraries());

  ClearOggVorbisEntries();

  EXPECT_EQ(setEntryCounts(), noEntries);
  for (HMODULE handle : handles()) EXPECT_NE(handle, nullptr);
  // The kept handle is enough to look the entries up again without reloading, and only
  // vorbisfile's 24 come back.
  ResolveVorbisFileEntries();
  EXPECT_EQ(setEntryCounts(), (EntryCounts{0, 0, 0, 24}));
}

TEST_F(LoaderTest, AResolverWithoutItsLibraryTouchesNothing) {
  ASSERT_TRUE(LoadOggLibrary(defaultLibraryFileNames[0]));

  // These three handles are null. In glibc a null handle means RTLD_DEFAULT, so a lookup through
  // one could find symbols from elsewhere in the process; the zero counts show that none was
  // stored.
  ResolveVorbisEntries();
  ResolveVorbisEncEntries();
  ResolveVorbisFileEntries();

  EXPECT_EQ(setEntryCounts(), (EntryCounts{47, 0, 0, 0}));
}

}  // namespace
