#pragma once
// The keys of the store's meta table, every one of them.

namespace vantrel {

// When the logbook cache was last written (ISO 8601 UTC), by the store
// itself with every write of the cache.
inline constexpr char META_LOGBOOK_UPDATED_AT[] = "qrz_logbook_updated_at";
// The next three are written with the cache, in its transaction.
// The sync (whole fetch or refresh) that last succeeded: when it started
// (ISO 8601 UTC).
inline constexpr char META_LAST_SYNC[] = "logbook_last_sync";
// The whole fetch that last succeeded: when it started (ISO 8601 UTC).
inline constexpr char META_LAST_FULL_SYNC[] = "logbook_last_full_sync";
// key_fingerprint of the API key the cache was fetched with.
inline constexpr char META_KEY_FINGERPRINT[] = "logbook_key_fingerprint";
// key_fingerprint of a key for which QRZ refused MODSINCE: its syncs are
// whole fetches.
inline constexpr char META_MODSINCE_REFUSED[] = "logbook_modsince_refused";
// QRZ's figures of the book from its last STATUS answer
// (QrzBookStatus::to_meta_text).
inline constexpr char META_BOOK_STATUS[] = "qrz_book_status";

}  // namespace vantrel
