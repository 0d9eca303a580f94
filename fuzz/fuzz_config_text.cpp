// A configuration file, loaded as start-up and the protocol's reload command load it.

#include "command/search_link.h"
#include "command/startup.h"
#include "loader_input.h"

#include <string_view>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A configuration may open a database at a relative path, saved when the next load drops
    // it: such files land in the scratch directory.
    if (chdir(Fuzz::scratchDirectory().c_str()) != 0)
        return 1;
    // Every load clears the table; one cluster keeps that cheap.
    Command::SearchLink::resizeHashTable(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A file the configuration names may be written (a database saved on close). Inputs with a
    // path separator, or a backslash that an escape could turn into one, are passed over, so the
    // fuzzer never writes outside the scratch directory.
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (text.find_first_of("/\\") != std::string_view::npos)
        return 0;
    Command::configPath          = Fuzz::writeInputFile(data, size, "config.toml");
    Command::allowInternalConfig = false;
    Command::loadConfig();
    return 0;
}
