/* A stand-in vorbisfile library for the loader tests. It exports every name
 * the binding looks up in vorbisfile except the one the build renames away
 * (compiled with -D<name>=omitted_<name>). The functions are never called. */

#include "decoder/entry_lists.h"

#define DEFINE_STUB(name) \
  void name(void) {}
OGGVORBIS_VORBISFILE_ENTRIES(DEFINE_STUB)
