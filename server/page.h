// The page's files, compiled in: its HTML, style sheet and script.
#pragma once

#include <string_view>

struct PageFile {
    std::string_view path;          // as requested: "/", "/page.css", "/page.js"
    std::string_view content_type;
    std::string_view text;
};

// The file served at path, or null.
const PageFile* page_file(std::string_view path);
