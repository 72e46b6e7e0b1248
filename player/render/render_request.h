#pragma once
// What the user asks of a render.

#include <string>

struct RenderRequest {
  std::string output;
  std::string input;
  // The first pass to the loop end and loops - 1 more passes of the loop; at least 1.
  int loops = 2;
  // Seconds of the loop after them, faded out; 0 for none.
  double fadeSeconds = 0.0;
};
