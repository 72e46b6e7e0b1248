// Damaged chained files make libvorbisfile lose the headers of the links it
// had read when it refuses the file (tests/lsan.supp names it). Those blocks
// are allocated inside libvorbis, which keeps no frame pointers, so only the
// slow unwinder reaches the libvorbisfile frame the suppression matches.

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
#endif
