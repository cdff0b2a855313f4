// The file names of the current directory, as ls shows them: sorted, hidden
// names left out.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> directory_names(const char* dir = ".");
