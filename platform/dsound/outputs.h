#pragma once
// Former place of the output selection, kept while callers move to
// platform/dsound/output/output_selection.h.

#include "platform/dsound/output/output_selection.h"
