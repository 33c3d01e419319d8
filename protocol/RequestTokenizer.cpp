/*
 * Tokenizes HTTP/1.x requests one token at a time with a state machine over bytes the caller owns.
 * next() consumes the current token and asks scan() to apply the current State's rule to the bytes
 * that follow. A rule emits a token, waits with NeedMoreData when the window ends inside a token,
 * or fails into a sticky Error. Header names and values feed the Host, Content-Length and
 * Transfer-Encoding bookkeeping, which picks the body framing at the blank line. The body comes as
 * BodyChunk tokens counted down by m_remaining, then EndOfBody and EndOfMessage, after which the
 * next request starts at State::Method.
 */
#include "protocol/RequestTokenizer.h"

#include "protocol/HeaderName.h"

#include <QMetaEnum>

#include <algorithm>
#include <array>

namespace Net
{

// The position inside the request. Each Trailer state mirrors its field state but emits trailer
// kinds, runs no framing bookkeeping and ends lines with CR LF only. The two Pending states make
// next() emit zero-size tokens without reading bytes.
enum class RequestTokenizer::State : std::uint8_t {
    Method,
    SpaceAfterMethod,
    Target,
    VersionPrefix,
    VersionDigit,
    EndOfRequestLine,
    FieldName,
    Colon,
    Whitespace,
    FieldValue,
    EndOfFieldLine,
    EndOfHeaders,
    ContentBody,
    EndOfBodyPending,
    EndOfMessagePending,
    ChunkSize,
    ChunkExtension,
    EndOfChunkSizeLine,
    ChunkData,
    EndOfChunkData,
    TrailerName,
    TrailerColon,
    TrailerWhitespace,
    TrailerValue,
    EndOfTrailerLine,
    EndOfTrailers,
    Error,
};

// ContentLengthValue and TransferEncodingValue mean the field name was seen and its value is
// awaited. valueBookkeeping turns them into ContentLength, Chunked or NotChunked, and None at the
// blank line means no body.
enum class RequestTokenizer::BodyFraming : std::uint8_t {
    None,
    ContentLength,
    Chunked,
    NotChunked,
    ContentLengthValue,
    TransferEncodingValue,
};

namespace
{

// These are bit flags, so one 256-entry table answers every class test, and a byte may belong to
// several classes.
enum CharClass : std::uint8_t {
    TokenChar = 1,
    TargetChar = 2,
    ValueChar = 4,
    Ows = 8,
    ExtensionChar = 16,
    HexDigit = 32
};

constexpr bool isAlnum(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool among(int c, const char* set)
{
    for (; *set; ++set) {
        if (c == *set)
            return true;
    }
    return false;
}

constexpr std::array<std::uint8_t, 256> makeClasses()
{
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        std::uint8_t bits = 0;
        // Method and field names must consist of these bytes.
        if (isAlnum(c) || among(c, "!#$%&'*+-.^_`|~"))
            bits |= TokenChar;
        // Any byte outside this set, such as the space before the version, ends the target.
        if (isAlnum(c) || among(c, "!$%&'()*+,-./:;=?@_~"))
            bits |= TargetChar;
        const bool ows = c == ' ' || c == '\t';
        // Visible ASCII, SP, HTAB and every byte from 0x80 up may appear in a value or chunk
        // extension; CR, LF and other controls end it.
        if ((c >= 0x21 && c <= 0x7E) || ows || c >= 0x80)
            bits |= ValueChar | ExtensionChar;
        if (ows)
            bits |= Ows;
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
            bits |= HexDigit;
        table[c] = bits;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> classes = makeClasses();

// The cast to unsigned makes bytes from 0x80 up, which are negative where char is signed, index
// the upper half of the table.
inline bool is(char c, CharClass cls)
{
    return classes[std::uint8_t(c)] & cls;
}

// Returns the index of the first byte at or after from that is not in cls, or left when the run
// reaches the end of the window.
inline std::size_t run(const char* p, std::size_t from, std::size_t left, CharClass cls)
{
    std::size_t i = from;
    while (i < left && is(p[i], cls))
        ++i;
    return i;
}

inline bool sameName(const char* p, std::size_t n, const char* name, std::size_t nameSize)
{
    return HeaderName::equalsIgnoringCase(p, int(n), name, int(nameSize));
}

template <std::size_t N>
inline bool sameName(const char* p, std::size_t n, const char (&name)[N])
{
    return sameName(p, n, name, N - 1);
}

inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // This is only called on hex digits. The OR with 0x20 lowercases A to F, so 'C' gives 12.
    return (c | 0x20) - 'a' + 10;
}

// The prefix includes the space after the target, so GET / HTTP/1.1 yields Method, Skip,
// RequestTarget, this 8-byte Skip, and then the digit as Version.
constexpr char versionPrefix[] = " HTTP/1.";
constexpr std::size_t versionPrefixSize = sizeof(versionPrefix) - 1;
// Sixteen hex digits fill 64 bits. Leading zeros are not counted, so a longer size still fits if
// its extra digits are zeros.
constexpr std::size_t maxHexDigits = 16;

} // namespace

RequestTokenizer::RequestTokenizer()
    : m_state(State::Method)
    , m_bodyFraming(BodyFraming::None)
{
}

void RequestTokenizer::setBuffer(const char* data, std::size_t length)
{
    // The owner dropped the bytes before the old tokenStart, so adding it keeps m_windowOffset
    // counting from the first byte ever handed over. m_tokenSize is kept as the progress of an
    // unfinished token.
    m_window = data;
    m_windowSize = length;
    // The owner keeps the bytes from the first unconsumed one on.
    m_windowOffset += m_tokenStart;
    m_tokenStart = 0;
    // A token that is still pending stays for the caller to read from the new window; only a
    // waiting scan resumes.
    if (m_kind == NeedMoreData)
        next();
}

void RequestTokenizer::next()
{
    switch (m_state) {
    case State::Error:
        return;
    // The pending states emit zero-size tokens, because consume() leaves tokenSize at 0. EndOfBody
    // and then EndOfMessage each follow on their own next() call, even when no bytes are left.
    case State::EndOfBodyPending:
        consume();
        m_kind = EndOfBody;
        m_state = State::EndOfMessagePending;
        return;
    case State::EndOfMessagePending:
        consume();
        m_bodyFraming = BodyFraming::None;
        m_state = State::Method;
        m_kind = EndOfMessage;
        return;
    default:
        break;
    }
    // After NeedMoreData, tokenSize holds the bytes already scanned of the unfinished token, so it
    // must not be consumed.
    if (m_kind != NeedMoreData) {
        consume();
        m_kind = NeedMoreData;
    }
    // With nothing left, kind stays NeedMoreData until setBuffer brings more bytes.
    if (m_tokenStart >= m_windowSize)
        return;
    scan();
}

void RequestTokenizer::consume()
{
    m_tokenStart += m_tokenSize;
    m_tokenSize = 0;
}

QByteArray RequestTokenizer::token() const
{
    return QByteArray::fromRawData(tokenData(), int(m_tokenSize));
}

std::size_t RequestTokenizer::valueSize() const
{
    std::size_t n = m_tokenSize;
    const char* p = tokenData();
    while (n > 0 && is(p[n - 1], Ows))
        --n;
    return n;
}

QByteArray RequestTokenizer::value() const
{
    return QByteArray::fromRawData(tokenData(), int(valueSize()));
}

void RequestTokenizer::emitToken(Kind kind, std::size_t size)
{
    m_kind = kind;
    m_tokenSize = size;
}

void RequestTokenizer::fail(Kind error, std::size_t at)
{
    m_state = State::Error;
    m_kind = error;
    m_tokenSize = 0;
    // The offset adds the consumed bytes of earlier windows, this token's start and at. Because
    // kind is no longer NeedMoreData, setBuffer never resumes scanning after this.
    m_errorOffset = m_windowOffset + m_tokenStart + at;
}

// Applies the rule of the current state to the bytes from tokenStart on. A rule that hands over to
// another state at once loops; every other rule returns after emitting, waiting or failing.
void RequestTokenizer::scan()
{
    // left is at least 1 here, since next() returns when the window is used up, so rules may read
    // rest[0].
    const char* rest = m_window + m_tokenStart;
    const std::size_t left = m_windowSize - m_tokenStart;
    for (;;) {
        switch (m_state) {
        case State::Method:
            return scanRun(rest, left, TokenChar, Method, State::SpaceAfterMethod);
        case State::SpaceAfterMethod:
            return expectByte(rest[0], ' ', State::Target);
        case State::Target:
            return scanRun(rest, left, TargetChar, RequestTarget, State::VersionPrefix);
        case State::VersionPrefix:
            return scanVersionPrefix(rest, left);
        case State::VersionDigit:
            return scanVersionDigit(rest[0]);
        case State::EndOfRequestLine:
        case State::EndOfFieldLine:
            return scanLineEnd(rest, left, State::FieldName);
        case State::FieldName:
        case State::TrailerName:
            if (scanFieldName(rest, left))
                return;
            continue;
        case State::Colon:
        case State::TrailerColon:
            return scanColon(rest, left);
        case State::Whitespace:
        case State::TrailerWhitespace:
            if (scanWhitespace(rest, left))
                return;
            continue;
        case State::FieldValue:
        case State::TrailerValue:
            return scanFieldValue(rest, left);
        case State::EndOfHeaders:
            return scanEndOfHeaders(rest, left);
        case State::ContentBody:
            return scanBody(left, State::EndOfBodyPending);
        case State::ChunkSize:
            return scanChunkSize(rest, left);
        case State::ChunkExtension:
            if (scanChunkExtension(rest, left))
                return;
            continue;
        case State::EndOfChunkSizeLine:
            return scanEndOfChunkSizeLine(rest, left);
        case State::ChunkData:
            return scanBody(left, State::EndOfChunkData);
        case State::EndOfChunkData:
            return scanStrictLine(rest, left, Skip, State::ChunkSize);
        case State::EndOfTrailerLine:
            return scanStrictLine(rest, left, Skip, State::TrailerName);
        case State::EndOfTrailers:
            // Framing is reset only once the final empty line has been emitted; the line rule may
            // also have waited or failed.
            scanStrictLine(rest, left, EndOfMessage, State::Method);
            if (m_kind == EndOfMessage)
                m_bodyFraming = BodyFraming::None;
            return;
        case State::EndOfBodyPending:
        case State::EndOfMessagePending:
        case State::Error:
            return;
        }
    }
}

// Scans a run of cls from where the last window ended inside it; the progress is kept in tokenSize, so
// a long token fed in many pieces is scanned once. Returns left when the window ends inside the run.
std::size_t RequestTokenizer::resumeRun(const char* rest, std::size_t left, int cls)
{
    const std::size_t n = run(rest, m_tokenSize, left, CharClass(cls));
    if (n == left)
        m_tokenSize = n;
    return n;
}

void RequestTokenizer::scanRun(const char* rest, std::size_t left, int cls, Kind kind, State following)
{
    const std::size_t n = resumeRun(rest, left, cls);
    if (n == left)
        return;
    // n is 0 when the first byte is outside the class, so an empty method or target is refused.
    // The byte that stopped the run is judged by the following state; for example, a method ending
    // in a tab fails at SpaceAfterMethod.
    if (n == 0)
        return fail(BadRequestLine);
    emitToken(kind, n);
    m_state = following;
}

void RequestTokenizer::expectByte(char c, char expected, State following)
{
    if (c != expected)
        return fail(BadRequestLine);
    emitToken(Skip, 1);
    m_state = following;
}

void RequestTokenizer::scanVersionPrefix(const char* rest, std::size_t left)
{
    // Matching resumes at the prefix bytes already matched in earlier windows. For example, "
    // HTTP/2" fails at offset 6.
    std::size_t i = m_tokenSize;
    for (; i < versionPrefixSize && i < left; ++i) {
        if (rest[i] != versionPrefix[i])
            return fail(BadRequestLine, i);
    }
    if (i < versionPrefixSize) {
        m_tokenSize = i;
        return;
    }
    emitToken(Skip, versionPrefixSize);
    m_state = State::VersionDigit;
}

void RequestTokenizer::scanVersionDigit(char c)
{
    if (c < '0' || c > '9')
        return fail(BadRequestLine);
    emitToken(Version, 1);
    // Only the digit after the prefix is checked. A '0' needs no Host field; any other digit
    // requires exactly one before the blank line.
    m_hostState = c == '0' ? HostState::NotRequired : HostState::Required;
    m_state = State::EndOfRequestLine;
}

// Lenient line end: LF, or CR LF. Returns 0 while waiting, -1 on an error, else its size.
int RequestTokenizer::lenientLineEnd(const char* rest, std::size_t left)
{
    // rest[0] exists because left is at least 1. A bare LF is accepted, but a CR must be followed
    // by LF.
    if (rest[0] == '\n')
        return 1;
    if (rest[0] != '\r')
        return -1;
    if (left < 2)
        return 0;
    return rest[1] == '\n' ? 2 : -1;
}

// Strict line end: CR LF only. Same results as lenientLineEnd.
int RequestTokenizer::strictLineEnd(const char* rest, std::size_t left)
{
    // This waits for two bytes before judging, so a wrong first byte fails only once a second one
    // arrives.
    if (left < 2)
        return 0;
    return rest[0] == '\r' && rest[1] == '\n' ? 2 : -1;
}

void RequestTokenizer::scanLineEnd(const char* rest, std::size_t left, State following)
{
    const int size = lenientLineEnd(rest, left);
    if (size < 0)
        return fail(BadLineEnd, rest[0] == '\r' ? 1 : 0);
    if (size == 0)
        return;
    emitToken(Skip, std::size_t(size));
    m_state = following;
}

void RequestTokenizer::scanStrictLine(const char* rest, std::size_t left, Kind kind, State following)
{
    const int size = strictLineEnd(rest, left);
    if (size < 0)
        return fail(BadLineEnd, rest[0] == '\r' ? 1 : 0);
    if (size == 0)
        return;
    emitToken(kind, std::size_t(size));
    m_state = following;
}

// Returns false when it handed over to the end of the header or trailer section.
bool RequestTokenizer::scanFieldName(const char* rest, std::size_t left)
{
    const bool trailer = m_state == State::TrailerName;
    const std::size_t n = resumeRun(rest, left, TokenChar);
    // A line that does not start with a token byte ends the section. The line-end rule then
    // refuses anything but a line end, such as a folded line that starts with a space.
    if (n == 0) {
        m_state = trailer ? State::EndOfTrailers : State::EndOfHeaders;
        return false;
    }
    if (n == left)
        return true;
    emitToken(trailer ? TrailerName : FieldName, n);
    m_state = trailer ? State::TrailerColon : State::Colon;
    // Trailer names skip bookkeeping, so Host, Content-Length or Transfer-Encoding in trailers
    // change nothing.
    if (!trailer)
        nameBookkeeping();
    return true;
}

void RequestTokenizer::scanColon(const char* rest, std::size_t left)
{
    const bool trailer = m_state == State::TrailerColon;
    // No whitespace is allowed between name and colon. The colon and the OWS after it form one
    // Skip, so Host:  a gives a 3-byte Skip; if the window ends inside that OWS, Whitespace skips
    // the rest later.
    if (rest[0] != ':')
        return fail(BadFieldName);
    const std::size_t n = run(rest, 1, left, Ows);
    emitToken(Skip, n);
    if (n < left)
        m_state = trailer ? State::TrailerValue : State::FieldValue;
    else
        m_state = trailer ? State::TrailerWhitespace : State::Whitespace;
}

// Returns false when it handed over to the value.
bool RequestTokenizer::scanWhitespace(const char* rest, std::size_t left)
{
    const std::size_t n = run(rest, 0, left, Ows);
    if (n > 0) {
        emitToken(Skip, n);
        return true;
    }
    m_state = m_state == State::TrailerWhitespace ? State::TrailerValue : State::FieldValue;
    return false;
}

void RequestTokenizer::scanFieldValue(const char* rest, std::size_t left)
{
    const bool trailer = m_state == State::TrailerValue;
    // The value stops at the first CR, LF or other control byte, and may be empty. Trailing OWS
    // stays in the token, and valueSize() trims it.
    const std::size_t n = resumeRun(rest, left, ValueChar);
    if (n == left)
        return;
    emitToken(trailer ? TrailerValue : FieldValue, n);
    m_state = trailer ? State::EndOfTrailerLine : State::EndOfFieldLine;
    if (!trailer)
        valueBookkeeping();
}

void RequestTokenizer::scanEndOfHeaders(const char* rest, std::size_t left)
{
    const int size = lenientLineEnd(rest, left);
    if (size < 0)
        return fail(BadLineEnd, rest[0] == '\r' ? 1 : 0);
    if (size == 0)
        return;
    // Host is checked only at the blank line, once every field has been seen.
    if (m_hostState == HostState::Required)
        return fail(HostError);
    switch (m_bodyFraming) {
    case BodyFraming::ContentLength:
        // Content-Length 0 goes straight to EndOfBodyPending, so the request still yields
        // EndOfBody and EndOfMessage.
        m_state = m_remaining > 0 ? State::ContentBody : State::EndOfBodyPending;
        break;
    case BodyFraming::Chunked:
        m_state = State::ChunkSize;
        break;
    // A Transfer-Encoding whose last coding is not chunked gives no way to find the end of the
    // body, so the request is refused here.
    case BodyFraming::NotChunked:
        return fail(BadTransferEncoding);
    default:
        m_state = State::EndOfBodyPending;
        break;
    }
    emitToken(EndOfHeaders, std::size_t(size));
}

void RequestTokenizer::scanBody(std::size_t left, State whenDone)
{
    // This never waits; it emits what the window holds, at most m_remaining. With 10 bytes
    // expected and 4 in the window, a 4-byte BodyChunk leaves 6.
    const std::uint64_t n = std::min<std::uint64_t>(m_remaining, left);
    emitToken(BodyChunk, std::size_t(n));
    m_remaining -= n;
    if (m_remaining == 0)
        m_state = whenDone;
}

void RequestTokenizer::scanChunkSize(const char* rest, std::size_t left)
{
    const std::size_t n = resumeRun(rest, left, HexDigit);
    // The size line must start with at least one hex digit.
    if (n == 0)
        return fail(BadChunkSize);
    if (n == left)
        return;
    std::size_t first = 0;
    while (first < n && rest[first] == '0')
        ++first;
    // For example, 17 significant digits would exceed 64 bits and fail.
    if (n - first > maxHexDigits)
        return fail(ChunkSizeOverflow);
    std::uint64_t size = 0;
    // For example, 1A gives 26.
    for (std::size_t i = first; i < n; ++i)
        size = (size << 4) | std::uint64_t(hexValue(rest[i]));
    m_remaining = size;
    emitToken(Skip, n);
    m_state = State::ChunkExtension;
}

// Returns false when it handed over to the line end.
bool RequestTokenizer::scanChunkExtension(const char* rest, std::size_t left)
{
    const std::size_t n = resumeRun(rest, left, ExtensionChar);
    if (n == left)
        return true;
    // Extension bytes are taken up to CR. The size line must end in CR LF, so a bare LF or a
    // control byte fails at its own offset.
    if (rest[n] != '\r') {
        fail(BadChunkSize, n);
        return true;
    }
    m_state = State::EndOfChunkSizeLine;
    // An empty extension hands over without emitting an empty token.
    if (n == 0)
        return false;
    emitToken(Skip, n);
    return true;
}

void RequestTokenizer::scanEndOfChunkSizeLine(const char* rest, std::size_t left)
{
    // The zero-size chunk ends the body: its line end is emitted as EndOfBody, and the trailer
    // section follows, ended by an empty line that gives EndOfMessage.
    if (m_remaining == 0)
        return scanStrictLine(rest, left, EndOfBody, State::TrailerName);
    scanStrictLine(rest, left, Skip, State::ChunkData);
}

void RequestTokenizer::nameBookkeeping()
{
    const char* name = tokenData();
    const std::size_t n = m_tokenSize;
    // Host is counted only when it is required, and then a second Host fails. Under HTTP/1.0,
    // repeated Host fields pass unchecked.
    if (sameName(name, n, "host")) {
        if (m_hostState == HostState::Seen)
            return fail(HostError);
        if (m_hostState == HostState::Required)
            m_hostState = HostState::Seen;
    } else if (sameName(name, n, "transfer-encoding")) {
        if (m_bodyFraming == BodyFraming::Chunked)
            return fail(BadTransferEncoding);
        m_bodyFraming = BodyFraming::TransferEncodingValue;
    } else if (sameName(name, n, "content-length")) {
        // Content-Length sets framing only when none is chosen yet: a duplicate fails, and one
        // that comes after Transfer-Encoding is ignored.
        if (m_bodyFraming == BodyFraming::None)
            m_bodyFraming = BodyFraming::ContentLengthValue;
        else if (m_bodyFraming == BodyFraming::ContentLength)
            return fail(BadContentLength);
    }
}

void RequestTokenizer::valueBookkeeping()
{
    if (m_bodyFraming == BodyFraming::ContentLengthValue)
        readContentLength();
    else if (m_bodyFraming == BodyFraming::TransferEncodingValue)
        readTransferEncoding();
}

void RequestTokenizer::readContentLength()
{
    const char* p = tokenData();
    const std::size_t n = valueSize();
    // Only digits are accepted after valueSize trims trailing OWS, so an empty value, a sign or a
    // comma list fails.
    if (n == 0)
        return fail(BadContentLength);
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return fail(BadContentLength);
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t digit = std::uint64_t(p[i] - '0');
        // This checks, before multiplying, that value times 10 plus digit stays within 64 bits.
        if (value > (UINT64_MAX - digit) / 10)
            return fail(ContentLengthOverflow);
        value = value * 10 + digit;
    }
    m_remaining = value;
    m_bodyFraming = BodyFraming::ContentLength;
}

// The value is split at commas, OWS is trimmed and empty elements are skipped. Only the last
// coding may be chunked: "gzip, chunked" gives Chunked, "gzip" gives NotChunked, and "chunked,
// gzip" fails.
void RequestTokenizer::readTransferEncoding()
{
    const char* p = tokenData();
    const std::size_t n = valueSize();
    bool chunked = false;
    std::size_t start = 0;
    // The condition start <= n keeps the element after the last comma, or the whole value when
    // there is no comma.
    while (start <= n) {
        std::size_t end = start;
        while (end < n && p[end] != ',')
            ++end;
        std::size_t first = start;
        std::size_t last = end;
        while (first < last && is(p[first], Ows))
            ++first;
        while (last > first && is(p[last - 1], Ows))
            --last;
        if (last > first) {
            if (chunked)
                return fail(BadTransferEncoding);
            chunked = sameName(p + first, last - first, "chunked");
        }
        start = end + 1;
    }
    m_bodyFraming = chunked ? BodyFraming::Chunked : BodyFraming::NotChunked;
}

bool RequestTokenizer::isError(Kind kind)
{
    switch (kind) {
    case BadRequestLine:
    case BadLineEnd:
    case BadFieldName:
    case BadChunkSize:
    case HostError:
    case BadContentLength:
    case ContentLengthOverflow:
    case BadTransferEncoding:
    case ChunkSizeOverflow:
        return true;
    case NeedMoreData:
    case Skip:
    case Method:
    case RequestTarget:
    case Version:
    case FieldName:
    case FieldValue:
    case EndOfHeaders:
    case BodyChunk:
    case EndOfBody:
    case TrailerName:
    case TrailerValue:
    case EndOfMessage:
        return false;
    }
    // This is reached only for a value outside the enum.
    return false;
}

const char* RequestTokenizer::kindName(Kind kind)
{
    // The Q_ENUM metadata supplies the enumerator's name, for example HostError.
    return QMetaEnum::fromType<Kind>().valueToKey(kind);
}

} // namespace Net
