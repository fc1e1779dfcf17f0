// Writes arbitrary bytes as a target list and reads it back. Every delivered text must be what
// the line rules make of the bytes, and the file must come out of the read unchanged.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "manager/TargetList.h"
#include "tests/support/TargetListRules.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// Makes a fresh directory under the system temp directory; mkdtemp rewrites the trailing XXXXXX of
// the pattern in place, so the string's own buffer is passed. A failure aborts the run. The
// destructor removes the directory and all it holds, taking any error through the error_code so
// nothing throws.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorvex-fuzz-XXXXXX").string();
        Require(::mkdtemp(pattern.data()) != nullptr);
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path File() const { return path_ / "config.ini"; }

private:
    std::filesystem::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so one directory serves every input of the run; each input overwrites the same
    // config.ini instead of making a new directory.
    static const ScratchDir dir;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        // Binary mode with truncation makes the file hold exactly the input bytes, NUL and
        // carriage returns included, and nothing from the previous input.
        std::ofstream out(dir.File(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The inner scope closes and flushes the stream before LoadTargetList opens the file.
        Require(out.good());
    }

    std::vector<std::string> targets;
    quorvex::LoadTargetList([&](const std::string& target) { targets.push_back(target); },
                            dir.File());

    // Each delivered target must be non-empty, no longer than kMaxTargetTextLength, free of NUL
    // and newline, and not a comment line, whatever the rules model says.
    for (const std::string& target : targets) {
        Require(!target.empty() && target.size() <= quorvex::kMaxTargetTextLength);
        Require(target.find('\0') == std::string::npos && target.find('\n') == std::string::npos);
        Require(target.front() != '#');
    }
    Require(targets == quorvex::test::ExpectedTargets(bytes));

    // Reading the file back checks that loading the list left its bytes untouched.
    std::ifstream in(dir.File(), std::ios::binary);
    Require(std::string(std::istreambuf_iterator<char>(in), {}) == bytes);
    return 0;
}
