// Shader files that once made the ISF reader fail in ways other than refusing them: each must be
// refused with a reason (or read), never throw.

#include "Platform/Composition/ISF/Document.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelt::Platform;

namespace {

struct Finding {
    const char* what;
    const char* source;
    const char* reason; // part of the error message
};

const Finding kFindings[] = {
    {"a default too large for a double",
     "/*{\"ISFVSN\": \"2\", \"INPUTS\": [{\"NAME\": \"x\", \"TYPE\": \"float\", \"DEFAULT\": 1e999}]}*/\n"
     "void main() { gl_FragColor = vec4(x); }\n",
     "out of range"},
    {"a version number too large for a double",
     "/*{\"ISFVSN\": 111111111.11111119E111111933333333333333333074432946}*/\nvoid main() {}\n",
     "out of range"},
};

} // namespace

class IsfDocumentInputFindings : public Zelt::Test::BalancedTest {};

TEST_F(IsfDocumentInputFindings, AreRefusedWithAReason) {
    for (const Finding& finding : kFindings) {
        std::string error;
        Ref<Isf::Document> document;
        EXPECT_NO_THROW(document =
                            Isf::Document::createFromSource(finding.source, {}, {}, &error, "finding.fs"))
            << finding.what;
        EXPECT_FALSE(document) << finding.what;
        EXPECT_NE(error.find(finding.reason), std::string::npos) << finding.what << ": " << error;
    }
}
