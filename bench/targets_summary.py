#!/usr/bin/env python3
"""The table and JSON of bench/targets.sh: each target's figure, its bound and whether it is met.

    targets_summary.py CASES.jsonl OUT.json [--meta TEXT]
"""
import json
import statistics
import sys
import time


def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "n": len(values)}


def fmt(s, unit=""):
    if s is None:
        return "-"
    if s["n"] == 1:
        return f"{s['median']:.2f}{unit}"
    return f"{s['median']:.2f}{unit} ({s['min']:.2f}–{s['max']:.2f})"


def main(argv):
    cases_path, out_path = argv[1], argv[2]
    meta = argv[argv.index("--meta") + 1] if "--meta" in argv else ""
    cases = [json.loads(line) for line in open(cases_path) if line.strip()]
    by = {}
    for c in cases:
        by.setdefault((c["group"], c["case"]), []).append(c)
    targets = []

    def target(figure, value, bound, met, detail=None):
        targets.append({"figure": figure, "value": value, "target": bound, "met": met, "detail": detail})

    # Per contract on each path against the bare drawing of the same page.
    bare = spread([c["ms_per_contract"] for c in by.get(("paths", "bare"), [])])
    if bare:
        target("bare drawing, ms per page", fmt(bare), "(the lower bound)", None, bare)
        for path in ["local-sqlite", "local-pg", "http-sqlite", "http-pg"]:
            runs = by.get(("paths", path), [])
            if not runs:
                continue
            ms = spread([c["ms_per_contract"] for c in runs])
            ratio = ms["median"] / bare["median"]
            target(f"{path}: ms per contract / bare", f"{fmt(ms, ' ms')} = {ratio:.2f} ×", "≤ 1.5 ×",
                   ratio <= 1.5, {"ms_per_contract": ms, "ratio": ratio,
                                  "contracts": runs[0]["contracts"]})
    for c in by.get(("check", "bare-vs-engine"), []):
        target("bare drawing = engine's (text, raster at 50 dpi)", f"{c['same']} of {c['checked']} files",
               "all", c["checked"] > 0 and c["same"] == c["checked"], c)

    # --jobs 8 against --jobs 1.
    j1 = spread([c["contracts_per_s"] for c in by.get(("jobs", "jobs1"), [])])
    j8 = spread([c["contracts_per_s"] for c in by.get(("jobs", "jobs8"), [])])
    if j1 and j8:
        ratio = j8["median"] / j1["median"]
        contracts = by[("jobs", "jobs1")][0]["contracts"]
        target(f"--jobs 8 / --jobs 1, files per second ({contracts} contracts)",
               f"{fmt(j8)} / {fmt(j1)} = {ratio:.2f} ×", "≥ 7 ×", ratio >= 7, {"jobs1": j1, "jobs8": j8})

    # Peak memory of every process, largest size against the smallest.
    mem = sorted((c for (g, _), runs in by.items() if g == "memory" for c in runs), key=lambda c: c["contracts"])
    if len(mem) >= 2:
        small, large = mem[0], mem[-1]
        main_ratio = large["peak_kib_main"] / small["peak_kib_main"]
        target(f"main process VmHWM, {large['contracts']} / {small['contracts']} contracts",
               f"{large['peak_kib_main'] / 1024:.1f} / {small['peak_kib_main'] / 1024:.1f} MiB = {main_ratio:.3f} ×",
               "≤ 1.25 ×", main_ratio <= 1.25, {"small": small, "large": large})
        if small["peak_kib_workers"] and large["peak_kib_workers"]:
            # Every worker of the large run against the lightest worker of the small one: the worst pair.
            worst = max(large["peak_kib_workers"]) / min(small["peak_kib_workers"])
            target(f"each worker's VmHWM ({len(large['peak_kib_workers'])} workers), "
                   f"{large['contracts']} / {small['contracts']} contracts",
                   f"max {max(large['peak_kib_workers']) / 1024:.1f} / min "
                   f"{min(small['peak_kib_workers']) / 1024:.1f} MiB = {worst:.3f} ×", "≤ 1.25 ×", worst <= 1.25,
                   {"small_workers_kib": small["peak_kib_workers"], "large_workers_kib": large["peak_kib_workers"]})

    # Daemons on one PostgreSQL, each pinned to its own cores.
    rps = {c["daemons"]: c for runs in (r for (g, _), r in by.items() if g == "daemons") for c in runs}
    for k in sorted(rps):
        c = rps[k]
        target(f"bench-load, {k} daemon(s), requests per second",
               "-" if c["requests_per_s"] is None else f"{c['requests_per_s']:.0f}",
               "no failure", c["status"] == 0 and not c["failures"], c)
    if 1 in rps and 2 in rps and rps[1]["requests_per_s"] and rps[2]["requests_per_s"]:
        ratio = rps[2]["requests_per_s"] / rps[1]["requests_per_s"]
        target("2 daemons / 1 daemon, requests per second", f"{ratio:.2f} ×", "≥ 1.8 ×", ratio >= 1.8)
    if 1 in rps and 2 in rps and rps[1].get("all_at_once_per_s") and rps[2].get("all_at_once_per_s"):
        ratio = rps[2]["all_at_once_per_s"] / rps[1]["all_at_once_per_s"]
        target("2 daemons / 1, while all sessions run (no tail)", f"{ratio:.2f} ×", "(shown)", None)
    if 1 in rps and 4 in rps and rps[1]["requests_per_s"] and rps[4]["requests_per_s"]:
        ratio = rps[4]["requests_per_s"] / rps[1]["requests_per_s"]
        target("4 daemons / 1 daemon, requests per second", f"{ratio:.2f} ×", "(no target)", None)

    # The preview benchmark's own targets, when it ran and wrote them.
    for c in by.get(("preview", "bench-preview"), []):
        if c["status"] is None:
            target("bench-preview", "not built", "-", None)
            continue
        try:
            figures = json.load(open(c["json"]))
        except (OSError, ValueError):
            target("bench-preview", f"status {c['status']}, no JSON", "-", False)
            continue
        listed = figures.get("targets") if isinstance(figures, dict) else None
        if isinstance(listed, list):
            for t in listed:
                target("preview: " + str(t.get("figure")), str(t.get("value")), str(t.get("target")), t.get("met"))
        else:
            target("bench-preview", f"status {c['status']}", "see its JSON", c["status"] == 0, figures)

    width = max([len(t["figure"]) for t in targets] + [6])
    vwidth = max([len(t["value"]) for t in targets] + [5])
    print(f"\n{'figure':<{width}} | {'value':<{vwidth}} | {'target':<18} | met")
    print("-" * width + "-+-" + "-" * vwidth + "-+-" + "-" * 18 + "-+----")
    for t in targets:
        met = "-" if t["met"] is None else ("yes" if t["met"] else "NO")
        print(f"{t['figure']:<{width}} | {t['value']:<{vwidth}} | {t['target']:<18} | {met}")
    loads = [c["load"] for c in cases if "load" in c]
    if loads:
        print(f"\nload average at the start of the batch runs: {min(loads):.1f}–{max(loads):.1f}")
    print(f"JSON: {out_path}")
    json.dump({"date": time.strftime("%Y-%m-%dT%H:%M:%S%z"), "settings": meta, "targets": targets, "cases": cases,
               "load_average": spread(loads)}, open(out_path, "w"), indent=2, ensure_ascii=False)
    return 0 if all(t["met"] is not False for t in targets) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
