#pragma once
// libcups as the host's spooler calls it (platform/CupsSpooler.h): the functions it uses,
// opened at the first request to the scheduler (platform/Sharedlibrary.h), not when the
// program starts, and the scheduler's answers, freed with libcups' own function. For the
// spooler's own units only.

#include <cups/cups.h>
#include <cups/ipp.h>

#include <memory>

namespace veltrane::platform::cupsclient {

// clang-format off
// The functions of libcups the spooler calls.
#define VELTRANE_CUPS_CALLS(X)                                                                               \
    X(cupsEncryption) X(cupsGetResponse) X(cupsLastError) X(cupsLastErrorString) X(cupsSendRequest)           \
    X(cupsServer) X(cupsSetPasswordCB2) X(cupsSetServer) X(cupsUser) X(httpAssembleURI) X(httpAssembleURIf)  \
    X(httpClose) X(httpConnect2) X(httpGetFd) X(httpGetStatus) X(httpSetTimeout) X(ippAddInteger)            \
    X(ippAddIntegers) X(ippAddString) X(ippAddStrings) X(ippCopyAttributes) X(ippDelete) X(ippErrorString)   \
    X(ippFindAttribute) X(ippFirstAttribute) X(ippGetBoolean) X(ippGetCount) X(ippGetGroupTag)               \
    X(ippGetInteger) X(ippGetName) X(ippGetOperation) X(ippGetRequestId) X(ippGetStatusCode) X(ippGetString) \
    X(ippGetVersion) X(ippLength) X(ippNew) X(ippNewRequest) X(ippNextAttribute) X(ippOpString) X(ippPort)   \
    X(ippSetOperation) X(ippSetRequestId) X(ippSetVersion)
// clang-format on

struct CupsCalls {
#define VELTRANE_CUPS_POINTER(name) decltype(&::name) name = nullptr;
    VELTRANE_CUPS_CALLS(VELTRANE_CUPS_POINTER)
#undef VELTRANE_CUPS_POINTER
};

// Filled once by CupsLoaded; nothing reads it before that has answered true.
extern CupsCalls cups;

// Opens libcups at the first call; false (traced once) when it is missing or lacks a
// function: the scheduler is then unreachable, as when none runs.
bool CupsLoaded();

// A response of the scheduler, freed with libcups' own function.
struct IppDeleter {
    void operator()(ipp_t* ipp) const { cups.ippDelete(ipp); }
};
using IppResponse = std::unique_ptr<ipp_t, IppDeleter>;

} // namespace veltrane::platform::cupsclient
