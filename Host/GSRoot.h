// Host foundation types: integers, error codes, GUIDs, Unicode strings, containers, references.
// Declarations only; the host library implements the non-inline members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

using Int8 = int8_t;
using UInt8 = uint8_t;
using Int16 = int16_t;
using UInt16 = uint16_t;
using Int32 = int32_t;
using UInt32 = uint32_t;
using Int64 = int64_t;
using UInt64 = uint64_t;
using UChar = unsigned char;
using GSSize = Int32;
using GSFlags = UInt32;
using GSType = UInt32;
using GSResID = Int16;
using GSPtr = char*;
using GSHandle = char**;
using GSErrCode = Int32;
namespace GS {
using IntPtr = Int64;
}

constexpr GSErrCode NoError = 0;
// Host error codes, with the host's values. The add-on itself answers the first three (refusals
// and its own failures, a missing parameter block, a current window that is not the 3D window);
// the others are what host operations answer.
constexpr GSErrCode APIERR_GENERAL = static_cast<GSErrCode>(0x81060001u);
constexpr GSErrCode APIERR_BADPARS = static_cast<GSErrCode>(0x81060068u);
constexpr GSErrCode APIERR_BADWINDOW = static_cast<GSErrCode>(0x8106006Bu);
constexpr GSErrCode APIERR_MEMFULL = static_cast<GSErrCode>(0x81060002u);
constexpr GSErrCode APIERR_CANCEL = static_cast<GSErrCode>(0x81060003u);
constexpr GSErrCode APIERR_BADID = static_cast<GSErrCode>(0x81060065u);
constexpr GSErrCode APIERR_BADINDEX = static_cast<GSErrCode>(0x81060066u);
constexpr GSErrCode APIERR_BADNAME = static_cast<GSErrCode>(0x81060067u);
constexpr GSErrCode APIERR_BADPLATFORMSIGN = static_cast<GSErrCode>(0x8106006Du);
constexpr GSErrCode APIERR_NOPLAN = static_cast<GSErrCode>(0x810600CBu);
constexpr GSErrCode APIERR_DELETED = static_cast<GSErrCode>(0x8106012Eu);
constexpr GSErrCode APIERR_NOTMINE = static_cast<GSErrCode>(0x81060132u);
constexpr GSErrCode APIERR_NOACCESSRIGHT = static_cast<GSErrCode>(0x81060133u);
constexpr GSErrCode APIERR_MODULNOTINSTALLED = static_cast<GSErrCode>(0x81060191u);
constexpr GSErrCode APIERR_MODULCMDNOTSUPPORTED = static_cast<GSErrCode>(0x81060193u);
constexpr GSErrCode APIERR_NOTSUPPORTED = static_cast<GSErrCode>(0x81060387u);
constexpr GSErrCode APIERR_REFUSEDCMD = static_cast<GSErrCode>(0x81060388u);
constexpr GSErrCode APIERR_REFUSEDPAR = static_cast<GSErrCode>(0x81060389u);
// Not a code of the host: the simulated host answers it when an operation is entered from a
// thread other than the main one. It sits in a gap of the host's numbering.
constexpr GSErrCode APIERR_WRONGTHREAD = static_cast<GSErrCode>(0x810600F0u);
// The host's name for "no attribute has this GUID"; the reference we follow names it without its
// value, so the simulator gives it one of its own from the same gap. Nothing in the add-on
// compares against it.
constexpr GSErrCode APIERR_BADGUID = static_cast<GSErrCode>(0x810600F1u);

// The length, terminating zero included, of the host's fixed Unicode name fields.
constexpr int API_UniLongNameLen = 256;

// Four-character codes are packed big-endian, as the host does.
constexpr GSType MakeFourCC(char a, char b, char c, char d) {
    return (static_cast<GSType>(static_cast<UChar>(a)) << 24) |
           (static_cast<GSType>(static_cast<UChar>(b)) << 16) |
           (static_cast<GSType>(static_cast<UChar>(c)) << 8) |
           static_cast<GSType>(static_cast<UChar>(d));
}

// The host's GUID record: the RFC 4122 field layout, 16 bytes.
struct API_Guid {
    UInt32 time_low = 0;
    UInt16 time_mid = 0;
    UInt16 time_hi_and_version = 0;
    UChar clock_seq_hi_and_reserved = 0;
    UChar clock_seq_low = 0;
    UChar node[6] = {0, 0, 0, 0, 0, 0};

    friend bool operator==(const API_Guid&, const API_Guid&) = default;
};
static_assert(sizeof(API_Guid) == 16);

// The null GUID: "none" wherever the host takes a GUID.
constexpr API_Guid APINULLGuid{};

namespace GS {

using UniChar = char16_t;
// The code unit of the host's fixed-size Unicode fields (zero-terminated UTF-16).
using uchar_t = UniChar;

// A Unicode string of UTF-16 code units.
class UniString {
public:
    // What ToCStr hands out: the UTF-8 bytes, alive as long as this holder.
    class CStr {
    public:
        explicit CStr(std::string bytes) : bytes_(std::move(bytes)) {}
        const char* Get() const { return bytes_.c_str(); }
        operator const char*() const { return bytes_.c_str(); }

    private:
        std::string bytes_;
    };

    UniString() = default;
    UniString(const char* utf8);  // NOLINT: implicit, as the host's
    UniString(const std::string& utf8);
    UniString(std::u16string units) : units_(std::move(units)) {}
    // From a zero-terminated UTF-16 field such as API_WindowInfo::name; null gives the empty
    // string.
    explicit UniString(const uchar_t* units) : units_(units ? units : u"") {}

    static UniString FromUtf8(std::string_view utf8);
    std::string ToUtf8() const;
    // The default 8-bit conversion of the host: UTF-8.
    CStr ToCStr() const { return CStr(ToUtf8()); }

    bool IsEmpty() const { return units_.empty(); }
    UInt32 GetLength() const { return static_cast<UInt32>(units_.size()); }
    UniChar GetAt(UInt32 i) const { return units_.at(i); }
    const std::u16string& Units() const { return units_; }
    void Clear() { units_.clear(); }

    UniString& Append(const UniString& other) {
        units_ += other.units_;
        return *this;
    }
    UniString& operator+=(const UniString& other) { return Append(other); }
    friend UniString operator+(UniString a, const UniString& b) { return a.Append(b); }
    friend bool operator==(const UniString& a, const UniString& b) { return a.units_ == b.units_; }
    friend bool operator!=(const UniString& a, const UniString& b) { return a.units_ != b.units_; }

private:
    std::u16string units_;
};

// A reference-counted host reference.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    explicit Ref(T* p) : p_(p) {}
    template <class U>
    Ref(const Ref<U>& o) : p_(o.Shared()) {}
    Ref(std::shared_ptr<T> p) : p_(std::move(p)) {}

    T* operator->() const { return p_.get(); }
    T& operator*() const { return *p_; }
    T* Get() const { return p_.get(); }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(std::nullptr_t) const { return p_ == nullptr; }
    bool operator!=(std::nullptr_t) const { return p_ != nullptr; }
    const std::shared_ptr<T>& Shared() const { return p_; }
    long UseCount() const { return p_.use_count(); }

private:
    std::shared_ptr<T> p_;
};

// The host's hash table: unique keys, lookup by key.
template <class K, class V, class H = std::hash<K>>
class HashTable {
public:
    bool Add(const K& k, const V& v) { return map_.emplace(k, v).second; }
    void Put(const K& k, const V& v) { map_[k] = v; }
    bool ContainsKey(const K& k) const { return map_.count(k) != 0; }
    V* GetPtr(const K& k) {
        auto it = map_.find(k);
        return it == map_.end() ? nullptr : &it->second;
    }
    const V* GetPtr(const K& k) const {
        auto it = map_.find(k);
        return it == map_.end() ? nullptr : &it->second;
    }
    bool Delete(const K& k) { return map_.erase(k) != 0; }
    UInt32 GetSize() const { return static_cast<UInt32>(map_.size()); }
    bool IsEmpty() const { return map_.empty(); }
    void Clear() { map_.clear(); }
    auto begin() { return map_.begin(); }
    auto end() { return map_.end(); }
    auto begin() const { return map_.begin(); }
    auto end() const { return map_.end(); }

private:
    std::unordered_map<K, V, H> map_;
};

// The host's array: a plain value container of T, in insertion order. Indexing outside
// 0..GetSize()-1 throws std::out_of_range.
template <class T>
class Array {
public:
    Array() = default;
    Array(std::initializer_list<T> items) : items_(items) {}

    void Push(const T& item) { items_.push_back(item); }
    void Push(T&& item) { items_.push_back(std::move(item)); }
    UInt32 GetSize() const { return static_cast<UInt32>(items_.size()); }
    bool IsEmpty() const { return items_.empty(); }
    void Clear() { items_.clear(); }
    T& operator[](UInt32 index) { return items_.at(index); }
    const T& operator[](UInt32 index) const { return items_.at(index); }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    friend bool operator==(const Array& a, const Array& b) { return a.items_ == b.items_; }

private:
    std::vector<T> items_;
};

// Text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and back; a text that does not parse yields
// the null GUID.
API_Guid StringToGuid(std::string_view text);
std::string GuidToString(const API_Guid& guid);

}  // namespace GS

template <>
struct std::hash<API_Guid> {
    size_t operator()(const API_Guid& g) const noexcept {
        UInt64 h = 1469598103934665603ull;
        const auto* p = reinterpret_cast<const unsigned char*>(&g);
        for (size_t i = 0; i < sizeof g; ++i) h = (h ^ p[i]) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};
