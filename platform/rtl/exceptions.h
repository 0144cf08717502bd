// The exception hierarchy of the runtime: every error is raised as an Exception with a message.
#pragma once

#include "platform/rtl/export.h"

#include <QByteArray>
#include <QString>
#include <exception>

namespace rtl {

// The general exception: a message in the user's language.
class CZ_EXPORT Exception : public std::exception {
public:
    explicit Exception(QString message);
    ~Exception() override;
    const QString& Message() const { return message_; }
    void setMessage(const QString& message);
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// NOLINTBEGIN(bugprone-macro-parentheses): a base-specifier cannot be parenthesized
#define CZ_DECLARE_EXCEPTION(Name, Base)                                                                     \
    class CZ_EXPORT Name : public Base {                                                                     \
    public:                                                                                                  \
        using Base::Base;                                                                                    \
    };
// NOLINTEND(bugprone-macro-parentheses)

// Silent exception: ends an operation without an error display.
CZ_DECLARE_EXCEPTION(EAbort, Exception)
// Bad text-to-value conversion, bad date or time encoding, bad Format argument.
CZ_DECLARE_EXCEPTION(EConvertError, Exception)
// Variant failures.
CZ_DECLARE_EXCEPTION(EVariantError, Exception)
CZ_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError)
CZ_DECLARE_EXCEPTION(EVariantBadIndexError, EVariantError)
CZ_DECLARE_EXCEPTION(EVariantArrayCreateError, EVariantError)
CZ_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError)
// Floating-point and integer arithmetic.
CZ_DECLARE_EXCEPTION(EMathError, Exception)
CZ_DECLARE_EXCEPTION(EZeroDivide, EMathError)
CZ_DECLARE_EXCEPTION(EInvalidOp, EMathError)
CZ_DECLARE_EXCEPTION(EOverflow, EMathError)
CZ_DECLARE_EXCEPTION(EIntOverflow, EMathError)
CZ_DECLARE_EXCEPTION(EDivByZero, EMathError)
// Files, folders and streams.
CZ_DECLARE_EXCEPTION(EInOutError, Exception)
CZ_DECLARE_EXCEPTION(EFOpenError, EInOutError)
CZ_DECLARE_EXCEPTION(EFCreateError, EInOutError)
CZ_DECLARE_EXCEPTION(EOSError, Exception)
// Lists and arguments.
CZ_DECLARE_EXCEPTION(EListError, Exception)
CZ_DECLARE_EXCEPTION(EArgumentException, Exception)
CZ_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException)
CZ_DECLARE_EXCEPTION(EInvalidOperation, Exception)
CZ_DECLARE_EXCEPTION(ENotSupportedException, Exception)
// Datasets and databases.
CZ_DECLARE_EXCEPTION(EDatabaseError, Exception)

} // namespace rtl
