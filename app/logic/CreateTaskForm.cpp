/*
 * Builds the create-task form, checks it and turns it into task parameters. A form is either fresh
 * or pre-filled from an outside request, whose fields are first held to a length bound. The
 * connections text is parsed into a bounded count. A confirmed form then becomes the task's create
 * parameters. The form is a plain value that no step here keeps or changes.
 */
#include "CreateTaskForm.h"

#include <utility>

#include "NumberField.h"
#include "UrlCheck.h"

namespace orv {

TCreateTaskForm NewCreateTaskForm(std::u16string defaultSavePath) {
    TCreateTaskForm form;
    form.strSavePath = std::move(defaultSavePath);
    return form;
}

TCreateTaskForm CreateTaskFormFrom(const TUrlTaskRequest& request,
                                   std::u16string defaultSavePath) {
    // Starting from NewCreateTaskForm keeps the defaults in one place: file name, connections and
    // login are not in a request and keep them.
    TCreateTaskForm form = NewCreateTaskForm(std::move(defaultSavePath));
    form.strUrl = request.strUrl;
    form.strRefer = request.strRefer;
    form.strCookie = request.strCookie;
    form.strRequestData = request.strRequestData;
    form.nHttpMethod = request.nHttpMethod;
    return form;
}

std::string UrlTaskRequestError(const TUrlTaskRequest& request) {
    const std::pair<const char*, const std::u16string*> fields[] = {
        {"URL", &request.strUrl},
        {"referer", &request.strRefer},
        {"cookie", &request.strCookie},
        {"request data", &request.strRequestData}};
    // Only the first field over the bound is reported, in the order listed; e.g. a short URL with
    // a 40000-unit cookie gives "the cookie is longer than 32767 characters".
    for (const auto& [name, text] : fields)
        if (text->size() > kMaxRequestFieldChars)
            return std::string("the ") + name + " is longer than " +
                   std::to_string(kMaxRequestFieldChars) + " characters";
    return {};
}

std::optional<uint32_t> ParseConnections(std::u16string_view text) {
    std::optional<uint32_t> value = ParseUnsignedField(text);
    // The range check sits on top of the parse: "0" and "21" give nullopt just like text the parse
    // rejects, while "20" passes.
    if (!value || *value < kMinConnections || *value > kMaxConnections)
        return std::nullopt;
    return value;
}

int32_t NormalizeCheckState(int32_t value) { return value < 0 || value > 2 ? 0 : value; }

TUrlTaskCreateParameter CreateParameterFrom(const TCreateTaskForm& form) {
    TUrlTaskCreateParameter parameter;
    // Every way in (dialog, clipboard, drop, command line, D-Bus) ends here.
    parameter.strUrl = NormalizeUrl(form.strUrl);
    parameter.strFileName = form.strFileName;
    parameter.strSavePath = form.strSavePath;
    parameter.strRefer = form.strRefer;
    // Any nonzero login state copies the credentials; otherwise both stay as the parameter was
    // constructed.
    if (form.bLogin != 0) {
        parameter.strUserName = form.strUserName;
        parameter.strPassword = form.strPassword;
    }
    // The cast cannot change a value in the 1 to 20 that ParseConnections accepts.
    parameter.nConnections = static_cast<int32_t>(form.nConnections);
    parameter.strCookie = form.strCookie;
    parameter.strRequestData = form.strRequestData;
    parameter.nHttpMethod = form.nHttpMethod;
    return parameter;
}

}  // namespace orv
