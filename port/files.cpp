#include "port/files.h"

#include <dirent.h>

#include <algorithm>

std::vector<std::string> directory_names(const char* dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir)) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}
