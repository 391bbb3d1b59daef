// libFuzzer target for the INDI client library's reading of a server's
// messages, reached as the mount link's connection reaches it: the bytes
// fed one at a time to its XML parser, and each whole message read as the
// client reads one (its tag, device, name and state, each element's name and
// value, numbers as sexagesimal). A parse error ends the connection: the
// parser starts anew, as a new connection's would.
#include <libindi/indiapi.h>
#include <libindi/indicom.h>
#include <libindi/indidevapi.h>
#include <libindi/lilxml.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace {

void readMessage(XMLEle* root) {
    (void)tagXMLEle(root);
    IPState state;
    for (const char* key : {"device", "name", "label", "group", "timestamp", "message"})
        (void)findXMLAttValu(root, key);
    (void)crackIPState(findXMLAttValu(root, "state"), &state);
    for (XMLEle* e = nextXMLEle(root, 1); e; e = nextXMLEle(root, 0)) {
        (void)findXMLAttValu(e, "name");
        (void)findXMLAttValu(e, "format");
        const char* value = pcdataXMLEle(e);
        double number = 0;
        ISState on;
        if (value) {
            (void)f_scansexa(value, &number);
            (void)crackISState(value, &on);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LilXML* parser = newLilXML();
    char error[2048];
    for (std::size_t i = 0; i < size; ++i) {
        error[0] = '\0';
        XMLEle* root = readXMLEle(parser, data[i], error);
        if (root) {
            readMessage(root);
            delXMLEle(root);
        } else if (error[0]) {
            delLilXML(parser);
            parser = newLilXML();
        }
    }
    delLilXML(parser);
    return 0;
}
