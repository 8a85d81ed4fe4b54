#pragma once
// The line editor of the file-name prompt: echo, backspace, and the refusal of wildcards.

#include "include/Door.h"

namespace quorvine {

enum class FileNameResult { Accepted, Refused };

// Reads fileName after its prompt, one timed wait per character. Accepted without the blanks
// typed before and after the name (they are echoed as typed). Refused after a "*" or "?" has
// been reported: the name typed so far is dropped and the prompt is to be written again.
FileNameResult readFileName(Door& door);

}  // namespace quorvine
