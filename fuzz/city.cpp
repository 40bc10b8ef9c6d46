// The city cabling export: the JSON reader on the bytes as they are (no terminating zero, so
// a read past the end shows), then the export reader on what parsed and the whole import,
// wiring included, from the file as a user's export would arrive.
#include <vector>

#include "fuzz/support.h"
#include "net/city.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrin;
    const std::vector<char> bytes(data, data + size);
    const char* cur = bytes.data();
    JsonValue doc;
    if (parseJson(cur, bytes.data() + bytes.size(), doc)) {
        (void)findMember(doc, "poles");
        (void)numberMember(doc, "version", 0.0);
        (void)vec3Of(doc);
    }
    CityWireOptions options;
    options.messyAmount = 1.0f;
    NetLayerOutputs out;
    CityWireReport report;
    (void)importCityFile(fuzz::writeScratch("city.json", data, size).string(), options, out, report);
    return 0;
}
