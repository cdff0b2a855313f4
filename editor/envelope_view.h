// The envelope view of an edit screen: the four partials' plots over the
// form below its name line, and a status line naming the current parameter.
#pragma once

#include <span>
#include <string_view>

#include "editor/envelope.h"
#include "port/console.h"

// Rows 2 to 21 hold the plots, row 23 the status text; the cursor ends after
// the status text.  Braille where the console shows Unicode, else ASCII.
void draw_envelope_view(Console& c, const EnvelopeForm& form, std::span<const ParamEntry> rows,
                        std::string_view status);
