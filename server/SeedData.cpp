// SPDX-License-Identifier: GPL-3.0-or-later
#include "SeedData.h"

#include <array>

namespace kovra::server {

namespace {

// Apple TACs as listed in public TAC tables (the first rows as the
// Wikipedia "Type Allocation Code" examples give them). One model may have
// several codes, by region and revision.
constexpr std::array<SeedModel, 32> kTacs{{
    {"01124500", "iPhone (A1203)"},
    {"01130000", "iPhone (A1203)"},
    {"01136400", "iPhone (A1203)"},
    {"01154600", "iPhone (A1203, MB384LL)"},
    {"01161200", "iPhone 3G (A1241)"},
    {"01174400", "iPhone 3G (A1241, MB496RS)"},
    {"01180800", "iPhone 3G (A1241, MB704LL)"},
    {"01181200", "iPhone 3G (A1241, MB496B)"},
    {"01193400", "iPhone 3G (A1241)"},
    {"01194800", "iPhone 3GS (A1303)"},
    {"01215800", "iPhone 3GS (A1303)"},
    {"01215900", "iPhone 3GS (A1303, MC131B)"},
    {"01216100", "iPhone 3GS (A1303)"},
    {"01226800", "iPhone 3GS (A1303)"},
    {"01233600", "iPhone 4 (A1332, MC608LL)"},
    {"01233700", "iPhone 4 (A1332)"},
    {"01241700", "iPhone 4 (A1332)"},
    {"01243000", "iPhone 4 (A1332)"},
    {"01254200", "iPhone 4S (A1387)"},
    {"01300600", "iPhone 4S (A1387)"},
    {"01326300", "iPhone 5 (A1429)"},
    {"01332700", "iPhone 5 (A1428)"},
    {"35875305", "iPhone 5c (A1529)"},
    {"35391805", "iPhone 5s (A1457)"},
    {"35332506", "iPhone 6 (A1586)"},
    {"35925406", "iPhone 6 Plus (A1524)"},
    {"35325807", "iPhone 6s (A1688)"},
    {"35391708", "iPhone 7 (A1778)"},
    {"35306209", "iPhone X (A1901)"},
    {"35299711", "iPhone 11 (A2221)"},
    {"35672011", "iPhone 12 (A2403)"},
    {"35398911", "iPhone 12 Pro (A2407)"},
}};

// The 3-character codes of 11-character iPhone serials as published by
// OS X Daily (2012); the 4-character rows are a small sample of
// 12-character codes as serial decoders list them.
constexpr std::array<SeedModel, 17> kSerialModels{{
    {"VR0", "iPhone 4GB 银色"},
    {"WH8", "iPhone 8GB 银色"},
    {"0KH", "iPhone 16GB 银色"},
    {"Y7H", "iPhone 3G 8GB 黑色"},
    {"Y7K", "iPhone 3G 16GB 黑色"},
    {"3NP", "iPhone 3GS 16GB 黑色"},
    {"3NR", "iPhone 3GS 32GB 黑色"},
    {"3NQ", "iPhone 3GS 16GB 白色"},
    {"3NS", "iPhone 3GS 32GB 白色"},
    {"A4S", "iPhone 4 16GB 黑色"},
    {"A4T", "iPhone 4 32GB 黑色"},
    {"DTTN", "iPhone 5 16GB 黑色"},
    {"FFDQ", "iPhone 5s 16GB 深空灰色"},
    {"G5MQ", "iPhone 6 16GB 深空灰色"},
    {"GRY5", "iPhone 6s 64GB 玫瑰金色"},
    {"DH2G", "MacBook Pro (13 英寸, 2012 年中)"},
    {"FVH3", "MacBook Air (13 英寸, 2013 年中)"},
}};

// Sample devices for paid lookups; the IMEIs carry valid check digits on
// TACs above, the serials decode with the rules of Identifier.cpp.
constexpr std::array<SeedDevice, 8> kDevices{{
    {"013327001234568", "iPhone 5 (A1428)", "2013-03-15", "美国", "已过保修期", false},
    {"353325060000001", "iPhone 6 (A1586)", "2015-01-20", "中国", "已过保修期", true},
    {"353258072468025", "iPhone 6s (A1688)", "2016-05-02", "日本", "已过保修期", false},
    {"012542003141592", "iPhone 4S (A1387)", "2012-02-14", "英国", "已过保修期", false},
    {"79049ABCA4S", "iPhone 4 16GB 黑色", "2011-01-08", "中国", "已过保修期", false},
    {"DNPKG1ABDTTN", "iPhone 5 16GB 黑色", "2013-04-27", "中国", "已过保修期", false},
    {"F17QH2XYG5MQ", "iPhone 6 16GB 深空灰色", "2015-10-03", "中国", "已过保修期", true},
    {"H6WQ3K9MLD", "iPhone 13 (A2634)", "2022-09-30", "中国", "AppleCare+ 保障中", true},
}};

}  // namespace

std::span<const SeedModel> SeedTacs() { return kTacs; }
std::span<const SeedModel> SeedSerialModels() { return kSerialModels; }
std::span<const SeedDevice> SeedDevices() { return kDevices; }

}  // namespace kovra::server
