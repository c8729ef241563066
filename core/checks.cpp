/*
 * Argument checks that report by return value: an empty string means the argument passed, and any
 * other string is the finished message, ending in a newline, for the caller to raise. Checks that
 * also produce a value write it through a reference parameter, so the caller must look at the
 * returned string before using it. The builders of failure messages have no passing case, and the
 * column count for grameig is plain arithmetic with no message.
 */
#include "checks.hpp"

#include <algorithm>

#include "report.hpp"
#include "sizes.hpp"

namespace ttmex::checks {

std::string full_double(const char* name, ArrayKind kind)
{
    if (kind.full_double) return {};
    return format_line("%s must be a full double array\n", name);
}

std::string real_full_double(const char* name, ArrayKind kind)
{
    if (kind.full_double && !kind.complex) return {};
    return format_line("%s must be a real full double array\n", name);
}

std::string real_number(const char* name, ArrayKind kind, std::size_t count)
{
    // Only an empty array fails on count; one with several elements passes.
    if (kind.full_double && !kind.complex && count > 0) return {};
    return format_line("%s must be a real double number\n", name);
}

std::string at_least(const char* name, std::size_t min_count, std::size_t count)
{
    if (count >= min_count) return {};
    return format_line("%s must hold at least %zu values, not %zu\n", name, min_count, count);
}

std::string rows(const char* name, std::size_t rows, std::size_t actual)
{
    if (actual == rows) return {};
    return format_line("%s must have %zu rows, not %zu\n", name, rows, actual);
}

std::string countable_columns(const char* name, std::span<const std::size_t> later_dimensions,
                              std::size_t& cols)
{
    // A zero first dimension leaves the element count no bound on the later ones.
    std::size_t product = 1;
    // The running product starts at 1, so dimensions 3 and 4 give 12 and an empty list gives 1. On
    // overflow the function returns before cols is written.
    for (const std::size_t dimension : later_dimensions)
        if (!checked_product(product, dimension, product))
            return format_line("%s has more columns than a size can count\n", name);
    cols = product;
    return {};
}

std::string text(const char* name, bool is_char)
{
    if (is_char) return {};
    return format_line("%s must be text\n", name);
}

std::string character_vector(const char* name, std::span<const std::size_t> dimensions)
{
    // A matrix's rows would otherwise come out interleaved in column-major order.
    const bool vector = dimensions.size() == 2 && (dimensions[0] <= 1 || dimensions[1] <= 1);
    // 1 x 5 and 0 x 0 pass; 2 x 3 fails, and so does 1 x 1 x 3, for having three dimensions.
    if (vector) return {};
    return format_line("%s must be a character vector\n", name);
}

std::string not_in_range(const char* name, const char* what, std::int64_t lo, std::int64_t hi)
{
    return format_line("%s must hold %s from %lld to %lld\n", name, what, static_cast<long long>(lo),
                       static_cast<long long>(hi));
}

std::string integer_in_range(const char* name, const char* what, double x, std::int64_t lo,
                             std::int64_t hi, std::int64_t& value)
{
    if (round_into(x, lo, hi, value)) return {};
    return not_in_range(name, what, lo, hi);
}

std::string integers_in_range(const char* name, std::span<const double> x, std::int32_t lo,
                              std::int32_t hi, std::vector<std::int32_t>& values,
                              const InterruptPoll& poll)
{
    constexpr std::size_t values_per_poll = std::size_t{1} << 20;
    // Appended rather than zeroed first: the first touch of fresh memory costs as much as the
    // rounding.
    values.clear();
    values.reserve(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) {
        // Polls before the first value and then every 1048576 values; empty input never polls.
        if (k % values_per_poll == 0) poll();
        std::int64_t v = 0;
        // On failure, values keeps the elements converted before the bad one.
        if (!round_into(x[k], lo, hi, v)) return not_in_range(name, "integers", lo, hi);
        values.push_back(static_cast<std::int32_t>(v));
    }
    return {};
}

std::size_t grameig_columns(std::size_t m, std::size_t n, std::int64_t r)
{
    // A negative r must be caught before the cast, which would wrap it to a huge size and make the
    // minimum n. With m = 4 and n = 3, r = 5 gives 3 and r = -1 gives 0.
    if (m == 0 || r <= 0) return 0;
    return std::min(static_cast<std::size_t>(r), n);
}

std::string singular_system(const std::string& system)
{
    return format_line("LU found system %s singular\n", system.c_str());
}

}  // namespace ttmex::checks
