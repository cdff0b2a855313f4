/*
 * Looks a path up in a fixed table of three compiled-in texts by exact match; the table is static,
 * so the returned pointer stays valid after the call.
 */
#include "server/page.h"

#include <array>

extern const std::string_view page_html;
extern const std::string_view page_css;
extern const std::string_view page_js;

const PageFile* page_file(std::string_view path)
{
    static const std::array<PageFile, 3> files{{
        {"/", "text/html; charset=utf-8", page_html},
        {"/page.css", "text/css; charset=utf-8", page_css},
        {"/page.js", "text/javascript; charset=utf-8", page_js},
    }};
    for (const PageFile& f : files)
        if (f.path == path) return &f;
    return nullptr;
}
