/*
 * Checks loading shared libraries, looking up their functions and finding the running program's
 * folder, against the real system loader and the C math library. The current-directory test copies
 * that library under a new name, so a load by bare name can succeed through that folder alone.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "platform/kernel/executable_path.h"
#include "platform/kernel/libraries.h"

namespace {

TEST(Libraries, LoadsBySystemSearchAndResolvesNames) {
  HMODULE libm = LoadLibraryA("libm.so.6");
  ASSERT_NE(libm, nullptr);
  auto cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(libm, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(GetProcAddress(libm, "no_such_function_here"), nullptr);
  EXPECT_EQ(GetProcAddress(libm, "COS"), nullptr) << "names are exact-case";
  EXPECT_EQ(FreeLibrary(libm), TRUE);
}

TEST(Libraries, MissingLibraryGivesNull) {
  EXPECT_EQ(LoadLibraryA("libzelk-does-not-exist.so.9"), nullptr);
  EXPECT_EQ(LoadLibraryA(""), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "cos"), nullptr);
  EXPECT_EQ(FreeLibrary(nullptr), FALSE);
}

TEST(Libraries, ABareNameIsNotLookedUpInTheCurrentDirectory) {
  namespace fs = std::filesystem;
  // The process id keeps runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("kernel_cwd_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  HMODULE system = LoadLibraryA("libm.so.6");
  ASSERT_NE(system, nullptr);
  // Copy a real library under a name only the current directory has.
  Dl_info info{};
  // Finds the file the loader chose for the library. The path is used before FreeLibrary, as the
  // string belongs to the loaded library.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(GetProcAddress(system, "cos")), &info), 0);
  fs::copy_file(info.dli_fname, dir / "libzelkcwdprobe.so");
  FreeLibrary(system);

  const fs::path saved = fs::current_path();
  fs::current_path(dir);
  EXPECT_EQ(LoadLibraryA("libzelkcwdprobe.so"), nullptr);
  HMODULE explicitPath = LoadLibraryA("./libzelkcwdprobe.so");
  EXPECT_NE(explicitPath, nullptr);
  if (explicitPath != nullptr) FreeLibrary(explicitPath);
  // The current directory belongs to the whole process, so it is put back before the folder is
  // removed.
  fs::current_path(saved);
  fs::remove_all(dir);
}

TEST(ExecutablePath, FolderOfTheRunningProgramWithTrailingSeparator) {
  const std::string folder = kernel::ExecutableFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(folder + "kernel_tests"));
}

}  // namespace
