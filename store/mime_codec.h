// store/mime_codec.h - the content transfer encodings of MIME entities:
// 7bit, 8bit and binary checks, base64, quoted-printable and uuencode, as
// encoders from a data source and decoders into one.
// Contract: encoders read the whole source (opening it for reading when it
// is closed, and closing it again only then) and write to the target; they
// return kMimeOk or the first failure (see mime_entity.h): kMimeNoSource,
// kMimeNulIn7Bit, kMimeLineTooLong, kMimeMessageWriteFailed. Decoders write
// the decoded bytes to the target: kMimeOk, kMimeTargetWriteFailed (also for
// a malformed uuencoded line), kMimeBinHexUnsupported,
// kMimeUnknownEncoding. Nothing throws.
#pragma once
#include <string>

class CHVDataSource;

// Longest line (without its CR LF) that 7bit and 8bit data may hold.
inline constexpr unsigned kMax7BitLine = 996;
inline constexpr unsigned kMax8BitLine = 997;

// Writes the source's content to the target in the given encoding code.
int EncodeContent(CHVDataSource& source, CHVDataSource& target, int encoding);
int Encode7Bit(CHVDataSource& source, CHVDataSource& target);
// What Encode7Bit would answer for the source, writing nothing: kMimeOk,
// kMimeNoSource, kMimeNulIn7Bit or kMimeLineTooLong.
int Check7Bit(CHVDataSource& source);
int Encode8Bit(CHVDataSource& source, CHVDataSource& target);
int EncodeBinary(CHVDataSource& source, CHVDataSource& target);
// 76 characters (57 bytes) a line, each line ended by CR LF.
int EncodeBase64(CHVDataSource& source, CHVDataSource& target);
// Every byte other than 33-60, 62-126, blank and tab (CR and LF included)
// as "=XX"; soft breaks once more than 72 characters are pending; the last
// line has no line end.
int EncodeQuotedPrintable(CHVDataSource& source, CHVDataSource& target);
// "begin 777 NAME" with the source's name, 45 bytes a line, "end".
int EncodeUU(CHVDataSource& source, CHVDataSource& target);

// Decodes content stored in the given encoding code into the target.
int DecodeContent(const std::string& content, int encoding, CHVDataSource& target);
int DecodeBase64(const std::string& content, CHVDataSource& target);
int DecodeQuotedPrintable(const std::string& content, CHVDataSource& target);
int DecodeUU(const std::string& content, CHVDataSource& target);
