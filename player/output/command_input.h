#pragma once
// The file a command without a window reads (--render, --find-loop): refused
// as the window's open refuses it (a regular file under the memory stream's
// limit), with one line for a terminal that names the path as given and what
// the command would have done with it. A command that analyses a file reads
// it by parts; one that plays it holds it whole, as the window does.

#include <memory>
#include <string>

#include "decoder/file_source.h"
#include "platform/rtl/stream.h"
#include "player/output/output_file.h"

struct TCommandInput {
  std::unique_ptr<rtl::TMemoryStream> stream;
  // The file that was read, which the command's output must not be.
  FileIdentity identity;
};

struct TCommandSource {
  std::unique_ptr<OggVorbisUnit::FileSource> source;
  // The file that is read, which a command's output must not be.
  FileIdentity identity;
};

// `verb` says what the command does with the file ("render", "analyse").
// Throws std::runtime_error.
TCommandInput ReadCommandInput(const std::string& path, const std::string& verb);

// The same file opened to be read by parts, with the same refusals.
TCommandSource OpenCommandSource(const std::string& path, const std::string& verb);
