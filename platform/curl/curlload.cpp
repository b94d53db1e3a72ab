// The libcurl functions the program calls, each forwarding to the library loaded on first use
// (libcurl.so.4, found like any shared library). When it cannot be loaded every call fails the
// way libcurl itself reports failure, so its callers report it as they would any other.
// The type-checking macros would rewrite the definitions of curl_easy_setopt and curl_easy_getinfo.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>
#include <mutex>

#include <dlfcn.h>

namespace {

struct CurlApi
{
    bool loaded = false;
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_perform) easyPerform = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_easy_strerror) easyStrerror = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_cleanup) urlCleanup = nullptr;
    decltype(&curl_url_set) urlSet = nullptr;
    decltype(&curl_version_info) versionInfo = nullptr;
};

template <typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

const CurlApi& api()
{
    static CurlApi loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        CurlApi found;
        found.loaded = resolve(library, "curl_global_init", found.globalInit) &&
                       resolve(library, "curl_easy_init", found.easyInit) &&
                       resolve(library, "curl_easy_cleanup", found.easyCleanup) &&
                       resolve(library, "curl_easy_perform", found.easyPerform) &&
                       resolve(library, "curl_easy_setopt", found.easySetopt) &&
                       resolve(library, "curl_easy_getinfo", found.easyGetinfo) &&
                       resolve(library, "curl_easy_strerror", found.easyStrerror) &&
                       resolve(library, "curl_url", found.url) &&
                       resolve(library, "curl_url_cleanup", found.urlCleanup) &&
                       resolve(library, "curl_url_set", found.urlSet) &&
                       resolve(library, "curl_version_info", found.versionInfo);
        if (found.loaded)
            loaded = found;
        // Never unloaded: its callers keep handles until the program ends.
    });
    return loaded;
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags)
{
    return api().loaded ? api().globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void)
{
    return api().loaded ? api().easyInit() : nullptr;
}

void curl_easy_cleanup(CURL* curl)
{
    if (api().loaded)
        api().easyCleanup(curl);
}

CURLcode curl_easy_perform(CURL* curl)
{
    return api().loaded ? api().easyPerform(curl) : CURLE_FAILED_INIT;
}

// One argument after the option; its type follows from the option's number, as in libcurl.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...)
{
    if (!api().loaded)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = api().easySetopt(curl, option, va_arg(arguments, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        result = api().easySetopt(curl, option, va_arg(arguments, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        result = api().easySetopt(curl, option, va_arg(arguments, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        result = api().easySetopt(curl, option, va_arg(arguments, curl_off_t));
    else
        result = api().easySetopt(curl, option, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

// Every kind of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...)
{
    if (!api().loaded)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    void* target = va_arg(arguments, void*);
    va_end(arguments);
    return api().easyGetinfo(curl, info, target);
}

const char* curl_easy_strerror(CURLcode code)
{
    return api().loaded ? api().easyStrerror(code) : "libcurl.so.4 could not be loaded";
}

CURLU* curl_url(void)
{
    return api().loaded ? api().url() : nullptr;
}

void curl_url_cleanup(CURLU* url)
{
    if (api().loaded)
        api().urlCleanup(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags)
{
    return api().loaded ? api().urlSet(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

curl_version_info_data* curl_version_info(CURLversion age)
{
    if (api().loaded)
        return api().versionInfo(age);
    // Callers read the version without a check: a version 0 that no feature test passes.
    static curl_version_info_data missing{};
    static char name[] = "libcurl.so.4 (not loaded)";
    missing.age = age;
    missing.version = name;
    return &missing;
}

} // extern "C"
