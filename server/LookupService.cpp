// SPDX-License-Identifier: GPL-3.0-or-later
#include "LookupService.h"

#include <optional>
#include <string_view>
#include <vector>

#include "Checksum.h"
#include "Identifier.h"

namespace kovra::server {

namespace {

// Lines are joined with CRLF between them and none after the last; an empty list gives empty text.
std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) text += "\r\n";
        text += line;
    }
    return text;
}

// Only spaces and tabs are stripped, from both ends.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Both return false when the database could not be asked: an answer saying
// the model is not recorded would then be wrong.
// A paid lookup has read the model already (read, when not null).
bool DescribeImei(DeviceStore& db, const DecodedIdentifier& id,
                  const std::optional<std::string>* read, std::vector<std::string>& lines) {
    lines.push_back("IMEI: " + id.id);
    // An invalid check digit ends the description before any database read, so it can never report
    // a failure.
    if (id.kind == IdentifierKind::ImeiInvalid) {
        lines.push_back("IMEI 无效: 校验位错误，请核对后重新输入");
        return true;
    }
    bool failed = false;
    // When read is given, the paid lookup's model is used and failed stays false; otherwise the
    // TAC table is read here.
    const auto model = read ? *read : db.TacModel(id.tac, &failed);
    if (failed) return false;
    lines.push_back("型号: " + (model ? *model : "未收录 (TAC " + id.tac + ")"));
    lines.push_back("类型分配码 (TAC): " + id.tac);
    lines.push_back("校验位: 正确");
    return true;
}

bool DescribeSerial(DeviceStore& db, const DecodedIdentifier& id,
                    const std::optional<std::string>* read, std::vector<std::string>& lines) {
    lines.push_back("序列号: " + id.id);
    // New-format serials have nothing to decode and need no database read.
    if (id.kind == IdentifierKind::SerialNew) {
        lines.push_back("格式: 新式随机序列号 (10 位)");
        lines.push_back("此格式不含可解码的生产信息");
        return true;
    }
    lines.push_back("格式: 旧式序列号 (" + std::to_string(id.id.size()) + " 位)");
    lines.push_back("生产地: " +
                    (id.factory.empty() ? "未知 (代码 " + id.factoryCode + ")" : id.factory));
    lines.push_back("生产日期: " + std::to_string(id.year) + " 年第 " + std::to_string(id.week) +
                    " 周");
    bool failed = false;
    const auto model = read ? *read : db.SerialModel(id.modelCode, &failed);
    if (failed) return false;
    lines.push_back("型号: " + (model ? *model : "未收录 (型号代码 " + id.modelCode + ")"));
    return true;
}

// identifierKind, already set, is kept. Lines built so far are dropped, so every database failure
// gives this same reply.
LookupReply DatabaseFault(LookupReply reply) {
    reply.type = LookupReply::Type::ReceiverFault;
    reply.text = "服务暂时无法查询，请稍后再试";
    reply.outcome = "fault-database";
    reply.databaseFailed = true;
    return reply;
}

}  // namespace

LookupReply LookupService::Answer(const QueryRequest& request) {
    LookupReply reply;
    const std::string empty;
    // A missing str is treated as an empty string, so the checksum and decoding still run.
    const std::string& str = request.str ? *request.str : empty;
    const DecodedIdentifier id = DecodeIdentifier(NormaliseIdentifier(str));
    // The kind is recorded before the version and checksum checks, so fault replies carry it too.
    reply.identifierKind = KindName(id.kind);

    if (!request.ver || *request.ver != kAcceptedClientVersion) {
        reply.type = LookupReply::Type::SenderFault;
        reply.text = "客户端版本不受支持 (需要 1.0)";
        reply.outcome = "fault-version";
        return reply;
    }
    // The checksum covers the identifier's bytes as sent, before normalising.
    if (static_cast<std::int32_t>(QueryChecksum(str)) != request.t) {
        reply.type = LookupReply::Type::SenderFault;
        reply.text = "校验值 t 与查询号码不符";
        reply.outcome = "fault-checksum";
        return reply;
    }

    const std::string_view key = request.key ? TrimBlanks(*request.key) : std::string_view();
    // Unknown and ImeiInvalid identifiers are not looked up; a key sent with them spends nothing,
    // and the answer says so.
    const bool lookedUp = id.kind == IdentifierKind::Imei || id.kind == IdentifierKind::SerialOld ||
                          id.kind == IdentifierKind::SerialNew;
    const bool paid = lookedUp && !key.empty();
    // The model, the record and the credit together (the record is read
    // before the credit is spent: a paid answer must not go without it).
    PaidLookupResult bought;
    if (paid) {
        std::optional<ModelTable> table;
        std::string_view code;
        // SerialNew has no model code, so table stays unset.
        if (id.kind == IdentifierKind::Imei) {
            table = ModelTable::Tac;
            code = id.tac;
        } else if (id.kind == IdentifierKind::SerialOld) {
            table = ModelTable::SerialModel;
            code = id.modelCode;
        }
        bought = m_db.PaidLookup(table, code, id.id, key);
        if (bought.failed) return DatabaseFault(reply);
    }
    // Pointing at the paid model makes the Describe functions skip their own read; null, for
    // unpaid answers, makes them read it themselves.
    const std::optional<std::string>* model = paid ? &bought.model : nullptr;

    std::vector<std::string> lines;
    switch (id.kind) {
        case IdentifierKind::Imei:
        case IdentifierKind::ImeiInvalid:
            if (!DescribeImei(m_db, id, model, lines)) return DatabaseFault(reply);
            break;
        case IdentifierKind::SerialOld:
        case IdentifierKind::SerialNew:
            if (!DescribeSerial(m_db, id, model, lines)) return DatabaseFault(reply);
            break;
        case IdentifierKind::Unknown:
            lines.push_back("无法识别的 IMEI 或序列号");
            lines.push_back("IMEI 为 15 位数字，序列号为 10 至 12 位字母和数字");
            break;
    }

    reply.outcome = "answered";
    // Without a key, the hint about keys is shown only for identifiers that were looked up.
    if (key.empty()) {
        if (lookedUp) lines.push_back("提示: 填入查询密钥可查询购买日期、保修和激活锁状态");
    } else if (!lookedUp) {
        lines.push_back("本次未扣除查询次数");
    } else {
        const auto& record = bought.record;
        const SpendResult& spent = bought.spent;
        // Each refused status keeps the description lines and adds one line with its own outcome.
        // Error instead discards everything and returns the DatabaseFault reply.
        switch (spent.status) {
            case SpendStatus::UnknownKey:
                lines.push_back("查询密钥无效");
                reply.outcome = "key-invalid";
                break;
            case SpendStatus::Exhausted:
                lines.push_back("查询密钥的次数已用完");
                reply.outcome = "key-exhausted";
                break;
            case SpendStatus::Expired:
                lines.push_back("查询密钥已过期");
                reply.outcome = "key-expired";
                break;
            case SpendStatus::DailyLimit:
                lines.push_back("查询密钥今日次数已用完（每日 " + std::to_string(spent.dailyLimit) +
                                " 次）");
                reply.outcome = "key-daily-limit";
                break;
            case SpendStatus::Error:
                return DatabaseFault(reply);
            case SpendStatus::Spent:
                // When the key was spent but no device record exists, the answer says so and still
                // reports the credits left.
                if (record) {
                    lines.push_back("登记型号: " + record->model);
                    lines.push_back("购买日期: " + record->purchaseDate);
                    lines.push_back("购买国家: " + record->purchaseCountry);
                    lines.push_back("保修状态: " + record->warranty);
                    lines.push_back(std::string("激活锁: ") +
                                    (record->activationLock ? "开启" : "关闭"));
                } else {
                    lines.push_back("设备记录: 无此设备的记录");
                }
                lines.push_back("剩余查询次数: " + std::to_string(spent.creditsLeft));
                reply.outcome = "paid";
                break;
        }
    }
    reply.text = Join(lines);
    return reply;
}

}  // namespace kovra::server
