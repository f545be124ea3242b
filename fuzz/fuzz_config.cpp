// The configuration readers: the global file, the company file (with the refresh rule over
// its time stamp) and the installation settings, each read from a file holding the input.
#include "models.hpp"
#include "wexlib/install.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string scratch_dir() {
    static const std::string dir = [] {
        std::string pattern = "/tmp/varmo-fuzz-config-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string dir = scratch_dir();
    for (const char* name : {"/varmo.json", "/55.json", "/varmo-install.json"})
        std::ofstream(dir + name, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Model model("varmo", "0.83");
    model.set_config_directories({dir});
    (void)model.read_global_config();
    if (model.read_company_config("55")) (void)model._refresh_needed();
    ::setenv("VARMO_INSTALL", (dir + "/varmo-install.json").c_str(), 1);
    wexlib::InstallSettings install;
    if (install.load(dir)) {
        wexlib::EnvironmentSettings settings;
        (void)install.environment("production", settings);
    }
    return 0;
}
