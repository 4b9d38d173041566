/*
 * Loads a composition and prints what it publishes as plain text: protocols, input ports, outputs
 * and the tree of patches. printCompositionReport() writes to the stream it is given, so it can
 * report a composition loaded elsewhere, while runInspectCommand() resolves the path, loads and
 * reports to stdout. Values go through formatCompositionValue(), which calls itself for arrays.
 */
#include "Tools/tessel/Commands/InspectCommand.h"

#include "Platform/Composition/Document/Patch.h"
#include "Platform/Core/Array.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Tools/tessel/Commands/ToolPaths.h"
#include "Tools/tessel/ToolError.h"

#include <algorithm>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

namespace {

std::string formatNumber(const Number& number) {
    if (!number.isFloatingPoint()) return std::to_string(number.int64Value());
    char text[32];
    std::snprintf(text, sizeof text, "%g", number.doubleValue());
    return text;
}

// Prints each child before its own children. The empty string padded to 2 + depth * 2 makes the
// indent: 2 spaces at depth 0 and 4 at depth 1. The patch passed in is not printed itself, so the
// root never appears in the report.
void printPatch(FILE* out, const Patch& patch, int depth) {
    for (size_t index = 0; index < patch.subpatchCount(); ++index) {
        const Patch* child = patch.subpatchAt(index);
        std::fprintf(out, "%*s%s (%s)\n", 2 + depth * 2, "", child->identifier().c_str(),
                     child->className().c_str());
        printPatch(out, *child, depth + 1);
    }
}

} // namespace

std::string formatCompositionValue(const Object* value) {
    if (const auto* number = cast<Number>(value)) return formatNumber(*number);
    if (const auto* boolean = cast<Boolean>(value)) return boolean->value() ? "true" : "false";
    if (const auto* text = cast<String>(value)) return "\"" + text->str() + "\"";
    if (const auto* array = cast<Array>(value)) {
        std::string joined;
        // Elements are joined by commas without brackets, so a colour reads "1,0.8,0.6,1" and a
        // nested array runs into the list around it.
        for (const auto& element : *array)
            joined += (joined.empty() ? "" : ",") + formatCompositionValue(element.get());
        return joined;
    }
    // A value of another type gets a placeholder, so the report carries on.
    return "?";
}

void printCompositionReport(FILE* out, const Composition& composition) {
    std::fprintf(out, "composition: %s\n", composition.path().c_str());
    if (!composition.description().empty())
        std::fprintf(out, "description: %s\n", composition.description().c_str());
    // A missing list, an empty one and one without strings all leave this text empty and are
    // reported as none.
    std::string protocols;
    if (const Array* list = composition.protocols())
        for (const auto& protocol : *list)
            if (const auto* name = cast<String>(protocol.get()))
                protocols += (protocols.empty() ? "" : ", ") + name->str();
    std::fprintf(out, "protocols: %s\n",
                 protocols.empty() ? "none (a generator: it takes no image)" : protocols.c_str());

    std::fprintf(out, "inputs:%s\n", composition.inputPorts().empty() ? " none" : "");
    // The longest key is found first so that the types line up in a column. With keys of 5 and 12
    // letters the padding is 9 and 2 spaces; the unsigned subtraction below cannot wrap because no
    // key is longer than keyWidth.
    size_t keyWidth = 0;
    for (const CompositionPort& port : composition.inputPorts())
        keyWidth = std::max(keyWidth, port.key.size());
    for (const CompositionPort& port : composition.inputPorts()) {
        std::string line = "  " + port.key + std::string(keyWidth - port.key.size() + 2, ' ') +
                           compositionValueTypeName(port.type);
        // Default, minimum and maximum are optional, and a port prints just those it has.
        if (port.defaultValue) line += "  default " + formatCompositionValue(port.defaultValue.get());
        if (port.minimum) line += "  min " + formatCompositionValue(port.minimum.get());
        if (port.maximum) line += "  max " + formatCompositionValue(port.maximum.get());
        std::fprintf(out, "%s\n", line.c_str());
    }
    std::string outputs;
    if (const Array* keys = composition.outputKeys())
        for (const auto& key : *keys)
            if (const auto* name = cast<String>(key.get()))
                outputs += (outputs.empty() ? "" : ", ") + name->str();
    std::fprintf(out, "outputs: %s\n", outputs.empty() ? "none" : outputs.c_str());
    // The root may be absent, so it is tested before its children are counted and again before the
    // tree is printed.
    std::fprintf(out, "patches:%s\n",
                 composition.rootPatch() && composition.rootPatch()->subpatchCount() ? "" : " none");
    if (composition.rootPatch()) printPatch(out, *composition.rootPatch(), 0);
}

int runInspectCommand(const std::string& composition) {
    const std::string path = resolveCompositionPath(composition);
    std::string error;
    // The reference keeps the composition alive while the report reads from it.
    const Ref<Composition> loaded = Composition::load(path, &error);
    // The loader's own reason is preferred; the general message covers a failure that gave none.
    if (!loaded) throw ToolError(error.empty() ? "composition " + path + " does not load" : error);
    printCompositionReport(stdout, *loaded);
    return 0;
}

} // namespace Zelt::Tessel
