#!/usr/bin/env python3
"""Prints one table of every benchmark figure from Google Benchmark JSON files
(and the program measurement of tools/measure_app.py), with its target."""
import json
import pathlib
import sys

# Targets and baselines that a figure is read against, by benchmark name
# prefix. A figure without an entry is shown with its own baseline counters.
TARGETS = {
    # WSJT-X datagrams (bench_decode)
    "BM_DecodeMix": "baseline: BM_CopyOnly (plain copy of the same bytes)",
    "BM_ParseDatagramMix": "decode rate; baseline: BM_CopyBytesBaseline (plain copy of the same datagrams)",
    "BM_CopyBytesBaseline": "baseline for the decode rate",
    "BM_ParseOne": "one datagram of that type; baseline: BM_CopyBytesBaseline",
    # Workers' answers (bench_answer)
    "BM_WorkerAnswerToOwner": "a worker's answer to its owner's handler: one event-loop turn (median_us, p99_us)",
    # ADIF (bench_adif)
    "BM_ParseAdif": ">= 150 MB/s; baseline: memchr scan",
    "BM_MemchrScan": "baseline for ADIF parse",
    "BM_ParseVsMemchr": "ADIF parse against a memchr scan of the same bytes",
    "BM_ParsedMemory": "< 120 MB for 100,000 records",
    "BM_ParsedRecordsMemory": "< 120 MB for 100,000 records",
    # Logbook cache (bench_storage)
    "BM_ReplaceQrzLogbook": "within 1.5x of raw inserts",
    "BM_ReplaceVsRawInserts": "cache write within 1.5x of raw SQLite inserts",
    "BM_RawInserts": "baseline for cache write",
    "BM_GetQrzLogbook": "cache read of 100,000 records; part of start-up (< 1.5 s)",
    # QRZ fetch (bench_qrz_fetch); the latency entries first (prefixes)
    "BM_ClientFetchRecordsLatency": "150 ms per answer: within 5 % of the sum of the pages' latencies (ratio_to_latency_sum <= 1.05)",
    "BM_CurlFetchSamePagesLatency": "baseline: curl, same pages, 150 ms per answer",
    "BM_ClientFetch": "loopback: no target (a real fetch is bound by the network; see the latency row)",
    "BM_CurlFetchSamePages": "baseline for fetch on loopback: curl, same pages",
    "BM_QtTransportOnly": "fetch breakdown: Qt transport alone, one page after the other",
    "BM_ReadPagesOnly": "fetch breakdown: reading the pages alone (pairs, unescaping, ADIF parse)",
    # A FETCH page with a crafted tail of "&x" pairs (bench_qrz_page)
    "BM_HostileTailPage": "linear: bytes_per_second flat as the tail grows; baseline: BM_NormalPage",
    "BM_NormalPage": "baseline: a normal page of the same size",
    "BM_HostileTailGrowth": "4 MB tail over 256 KB tail, against 16x: growth_over_linear near 1 (quadratic: near 16)",
    # Keeping the logbook current (bench_logbook_refresh)
    "BM_HourlyRefreshOfUnchangedLogbook": "1 request, 150 ms per answer; a whole fetch: 200 requests, about 30 s",
    "BM_Merge500ChangedInto100k": "off the GUI thread (sync worker): in memory and the cache's transaction",
    # Tables (bench_tables, bench_logbook_view)
    "BM_BandActivityDecodeResort": "one decode into Band Activity and re-sort (GUI thread)",
    "BM_LogbookRefill": "table fill, 100,000 records; part of a fetch handled (< 1 s in one piece)",
    "BM_FetchHandled": "< 1 s in one piece",
    "BM_FetchResult_Baseline": "baseline: the cache write alone",
    "BM_FetchResult": "a 100,000-record fetch handled on the GUI thread: < 1 s in one piece",
    "BM_ApplyLimit": "display limit 100 over 100,000 records (part of a fetch handled)",
    "BM_SearchKeystroke": "< 100 ms",
    # The real program (tools/measure_app.py)
    "startup_to_window_s": "< 1.5 s with 100,000 cached records",
    "idle_cpu_percent": "< 1 % of a core",
    "rss_peak_mb": "peak resident memory, 100,000 records",
    "rss_mb": "< 80 MB with 100,000 cached records (display limit 100)",
    "rss_mb_limit0": "< 120 MB with 100,000 cached records, all in the table",
    # The flood run (scripts/bench flood, tools/flood.py)
    "flood_rss_peak_mb": "< 150 MB",
    "flood_gui_stall_max_ms": "< 100 ms (longest GUI-thread stall during the flood)",
    "flood_sigterm_to_exit_s": "< 1 s from SIGTERM right after the flood",
    "flood_qsos_stored": "all of flood_qsos_sent",
    "flood_exit_status": "0",
    "flood_decodes_per_second": "loopback, one sender at full speed (no target)",
    # The soak run (scripts/bench soak, tools/soak.py)
    "soak_gui_stall_max_ms": "< 100 ms (longest GUI-thread stall under traffic)",
    "soak_rss_growth_1min_to_end_mb": "flat: < 10 MB from minute 1 to the end",
    "soak_memory_flat": "true",
    "soak_exit_status": "0 (SIGTERM ends it cleanly)",
    "soak_idle_cpu_percent": "near zero (< 1 % of a core)",
    "soak_rss": "resident memory under 10x traffic",
    "soak_cpu_under_traffic_percent": "CPU under 10x traffic (no target)",
}

# Measurements of the running program rather than Google Benchmark output.
PROGRAM_FILES = {"app": "vantrel (real program)", "soak": "vantrel soak run", "flood": "vantrel flood run"}

SKIP_KEYS = {"name", "family_index", "per_family_instance_index", "run_name", "run_type",
             "repetitions", "repetition_index", "threads", "iterations", "time_unit",
             "aggregate_name", "aggregate_unit", "label", "error_occurred", "error_message"}


def fmt(v):
    if isinstance(v, float):
        if abs(v) >= 1e9:
            return f"{v / 1e9:.2f} G"
        if abs(v) >= 1e6:
            return f"{v / 1e6:.2f} M"
        if abs(v) >= 1e3:
            return f"{v / 1e3:.1f} k"
        return f"{v:.3g}"
    return str(v)


def target_for(name):
    for prefix, text in TARGETS.items():
        if name.startswith(prefix):
            return text
    return ""


def main():
    results = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/bench/results")
    rows = []
    for path in sorted(results.glob("*.json")):
        data = json.loads(path.read_text())
        if path.stem in PROGRAM_FILES:
            for key, value in data.items():
                rows.append((PROGRAM_FILES[path.stem], key, fmt(value), target_for(key)))
            continue
        if not isinstance(data, dict):
            continue
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate":
                continue
            figures = [f"{fmt(b['real_time'])} {b.get('time_unit', 'ns')}/iter"]
            for key, value in b.items():
                if key in SKIP_KEYS or key in ("real_time", "cpu_time"):
                    continue
                if isinstance(value, (int, float)):
                    figures.append(f"{key}={fmt(float(value))}")
            if b.get("label"):
                figures.append(b["label"])
            rows.append((path.stem, b["name"], ", ".join(figures), target_for(b["name"])))
    widths = [max(len(r[i]) for r in rows + [("Program", "Benchmark", "Figures", "Target")]) for i in range(4)]
    header = ("Program", "Benchmark", "Figures", "Target / baseline")
    print(" | ".join(h.ljust(w) for h, w in zip(header, widths)))
    print("-|-".join("-" * w for w in widths))
    for r in rows:
        print(" | ".join(c.ljust(w) for c, w in zip(r, widths)))


if __name__ == "__main__":
    main()
