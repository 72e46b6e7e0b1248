#pragma once
// The progress of a long command without a window on a terminal:
// "\rPROGRAM: DOING NN%", redrawn when the percentage changes, and ended
// with a newline so that what is printed next starts a line of its own.
// Shows nothing when `err` is not a terminal (a pipe or a file keeps only
// what the command has to say).

#include <cstdio>
#include <string>

class ProgressLine {
 public:
  ProgressLine(std::FILE* err, std::string program, std::string doing);
  ~ProgressLine() { End(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // `share` of the work is done, 0 to 1.
  void Show(double share);
  void End();

 private:
  std::FILE* FErr;
  std::string FProgram;
  std::string FDoing;
  bool FShow;
  int FShown = -1;
};
