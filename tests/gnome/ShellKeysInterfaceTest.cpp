// SPDX-License-Identifier: Apache-2.0
// The extension is JavaScript with its own copy of the names and version the bridge uses: a
// difference would make every GNOME user's bridge say "outdated" or find nobody on the bus.
#include "platform/gnome/ShellKeysInterface.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

namespace pb::gnome {
namespace {

std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Pieces joined by append (g++ 12 warns, wrongly, on a chain of operator+ beginning with a literal).
std::string join(std::initializer_list<std::string_view> pieces) {
    std::string whole;
    for (std::string_view piece : pieces) whole.append(piece);
    return whole;
}

std::string constant(const std::string& source, const std::string& name) {
    std::smatch match;
    const std::regex pattern(join({"const ", name, " = '?([^';]+)'?;"}));
    return std::regex_search(source, match, pattern) ? match[1].str() : join({"<", name, " not found>"});
}

TEST(ShellKeysInterface, TheExtensionSpeaksOurNamesAndVersion) {
    const std::string source = read(PB_EXTENSION_SOURCE);
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(constant(source, "BUS_NAME"), busName);
    EXPECT_EQ(constant(source, "OBJECT_PATH"), objectPath);
    EXPECT_EQ(constant(source, "INTERFACE_VERSION"), std::to_string(interfaceVersion));
    EXPECT_NE(source.find(join({"<interface name=\"", interfaceName, "\">"})), std::string::npos);
    EXPECT_NE(source.find(join({"'", interfaceName, "'"})), std::string::npos) << "signals' interface";
}

TEST(ShellKeysInterface, TheBuiltExtensionIsTheOneTheBridgeAsksTheShellAbout) {
    const std::string built = PB_EXTENSION_BUILT;
    EXPECT_TRUE(built.ends_with(join({"/", extensionUuid}))) << built;
    const std::string metadata = read(built + "/metadata.json");
    EXPECT_NE(metadata.find(join({"\"uuid\": \"", extensionUuid, "\""})), std::string::npos) << metadata;
    // The built form keeps the body whole: the same interface, wrapped for one Shell.
    const std::string extension = read(built + "/extension.js");
    EXPECT_NE(extension.find(join({"const INTERFACE_VERSION = ", std::to_string(interfaceVersion), ";"})), std::string::npos);
    const bool legacy = extension.find("function init(extension)") != std::string::npos;
    const bool module = extension.find("export default class") != std::string::npos;
    EXPECT_NE(legacy, module) << "exactly one form";
    EXPECT_NE(metadata.find(legacy ? "\"43\"" : "\"45\""), std::string::npos) << metadata;
}

}  // namespace
}  // namespace pb::gnome
