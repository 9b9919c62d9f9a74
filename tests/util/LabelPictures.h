// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of device labels made at test time: barcodes by zint, laid out,
// turned, shrunk, noised and saved by Qt, as a phone's photo would be.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kovra::test {

// The identifiers of the box label, in reading order.
inline constexpr const char* kLabelImei = "353325060000001";
inline constexpr const char* kLabelSerial = "F17QH2XYG5MQ";
inline constexpr const char* kLabelSecondImei = "356938035643809";
inline constexpr const char* kLabelSecondSerial = "DNQXK0C1HG7F";

// A box label, one barcode below the other: a Code 128 IMEI, a Code 128
// serial with the scanner prefix "S" and a QR code holding the second IMEI
// and serial. PNG, saved at path.
void MakeBoxLabel(const std::filesystem::path& path);

// The label at source as a photo: turned by 8 degrees, scaled to 60 %,
// with noise; the format by the name's suffix (".jpg", ".png").
void MakePhotoOf(const std::filesystem::path& source, const std::filesystem::path& path);

// A Data Matrix alone holding text.
void MakeDataMatrix(const std::string& text, const std::filesystem::path& path);

// QR codes side by side, two a row, each holding one of texts (up to about
// 4,000 digits and blanks each): a sheet of many identifiers.
void MakeQrSheet(const std::vector<std::string>& texts, const std::filesystem::path& path);

// A picture without any barcode.
void MakeNoBarcode(const std::filesystem::path& path);

}  // namespace kovra::test
