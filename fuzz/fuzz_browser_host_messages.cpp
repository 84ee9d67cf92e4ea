// Any body a page (or another local program past the admission) posts to the
// browser host: read as a page request, a command, an asynchronous call, a
// chrome request, an answer to a box and an answer to a host call, each
// either refused or read whole with its values of known kinds.
#include "ui/browserhost/BrowserHostMessages.h"
#include "FuzzInput.h"

using namespace Selvarine::UI;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto request = read_page_request(text)) {
        require(request->body.is_object());
        const auto command = read_page_command(request->body);
        const auto call = read_page_async_call(request->body);
        require(!call || command);  // an asynchronous call is a command first
        (void)read_chrome_id(request->body);
        if (const auto box = read_box_answer(request->body)) require(box->box > 0);
    }
    if (const auto answer = read_page_answer(text)) {
        require(answer->body.is_object());
        const PageCallOutcome outcome = read_page_call_outcome(answer->body);
        require(outcome.has_result || !outcome.result);
    }
    return 0;
}
