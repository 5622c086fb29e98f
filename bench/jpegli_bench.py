#!/usr/bin/env python3
"""The measuring half of bench/calibrate-jpegli.sh and bench/frontier.sh.

A JPEG photo whose own quality (ImageMagick's estimate from its
quantisation tables) is at or below the q asked for is left out of that q's
look rule: the program will write such a file again losslessly, not
re-encode it, so neither today's encoder nor jpegli decides its look (and
today's output of a quality-75 JPEG at q 75 reproduces much of its source,
a look no other encoder's tables can match).

Every encoder gets the same pixels: each photo decoded once to a PPM (djpeg
-rgb for a JPEG, pngtopnm for a PNG), as DropShrink hands them to libjpeg.
"Today's output" is `cjpeg -quality Q -optimize` of that PPM, byte for byte
what DropShrink writes now. Each output is scored against that PPM with
SSIMULACRA2 (higher is better) and, where asked, Butteraugli's 3-norm
(lower is better). Results are kept in WORK/scores.json, so a second run
only measures what changed.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import subprocess
import sys
import threading
import time

MEAN_SLACK = 0.3  # the set's mean may fall this far below today's
IMAGE_SLACK = 3.0  # and no image further than this below its own


def qtd(q):
    """jpegli's own quality-to-distance curve (jpegli_quality_to_distance)."""
    if q >= 100:
        return 0.01
    if q >= 30:
        return 0.1 + (100 - q) * 0.09
    return 53.0 / 3000.0 * q * q - 23.0 / 20.0 * q + 25.0


class Bench:
    def __init__(self, photos, work, tools, metrics, jobs):
        self.work = work
        self.photos = photos
        self.encoder = os.path.join(tools, "jpegli-encode")
        self.ssim = os.path.join(metrics, "bin", "ssimulacra2")
        self.butter = os.path.join(metrics, "bin", "butteraugli_main")
        self.pool = concurrent.futures.ThreadPoolExecutor(jobs)
        self.lock = threading.Lock()
        os.makedirs(os.path.join(work, "ref"), exist_ok=True)
        os.makedirs(os.path.join(work, "out"), exist_ok=True)
        self.cache_path = os.path.join(work, "scores.json")
        self.cache = {}
        if os.path.exists(self.cache_path):
            with open(self.cache_path) as f:
                self.cache = json.load(f)
        # The encoder binary is part of every key: a rebuilt one measures anew.
        with open(self.encoder, "rb") as f:
            self.encoder_id = hashlib.sha256(f.read()).hexdigest()[:12]
        self.images = []
        self.own_quality = {}
        for name in sorted(os.listdir(photos)):
            if name[:2].isdigit() and name.endswith((".jpg", ".png")):
                path = os.path.join(photos, name)
                image = self.reference(path)
                self.images.append(image)
                if name.endswith(".jpg"):
                    q = subprocess.run(["identify", "-format", "%Q", path], check=True,
                                       capture_output=True, text=True).stdout
                    self.own_quality[image] = int(q)

    def reencoded(self, q):
        """The photos the program re-encodes at q (the rest it writes losslessly)."""
        return [i for i in self.images if self.own_quality.get(i, 101) > q]

    def reference(self, path):
        name = os.path.splitext(os.path.basename(path))[0]
        ppm = os.path.join(self.work, "ref", name + ".ppm")
        if not os.path.exists(ppm):
            cmd = ["djpeg", "-rgb", path] if path.endswith(".jpg") else ["pngtopnm", path]
            with open(ppm + ".tmp", "wb") as out:
                subprocess.run(cmd, stdout=out, check=True)
            os.replace(ppm + ".tmp", ppm)
        return name

    def save(self):
        with self.lock:
            with open(self.cache_path + ".tmp", "w") as f:
                json.dump(self.cache, f)
            os.replace(self.cache_path + ".tmp", self.cache_path)

    def command(self, encoder, setting, ppm, out):
        kind, value = setting
        if encoder == "cjpeg":
            return ["sh", "-c", 'cjpeg -quality %d -optimize "$1" > "$2"' % value, "-", ppm, out]
        args = [self.encoder]
        if encoder.startswith("jpegli-progressive"):
            args.append("--progressive")
        if encoder.endswith("-noaq"):
            args.append("--no-adaptive")
        args += ["--quality", str(value)] if kind == "quality" else ["--distance", "%.4f" % value]
        return args + [ppm, out]

    def measure_one(self, image, encoder, setting, butteraugli):
        key = "%s|%s|%s|%s" % (image, encoder, setting[0], setting[1])
        if encoder != "cjpeg":
            key += "|" + self.encoder_id
        with self.lock:
            hit = self.cache.get(key)
        if hit and (not butteraugli or "butteraugli" in hit):
            return hit
        ppm = os.path.join(self.work, "ref", image + ".ppm")
        out = os.path.join(self.work, "out", "%s-%s-%s-%s.jpg" % (image, encoder, setting[0], setting[1]))
        subprocess.run(self.command(encoder, setting, ppm, out), check=True)
        r = {"bytes": os.path.getsize(out)}
        if "progressive" in encoder:
            # jpegli quantises the same way for either: a progressive file
            # differs from the baseline one in its scans, not its pixels.
            # Where djpeg shows that, the baseline file's scores are its own.
            twin = self.measure_one(image, encoder.replace("progressive", "baseline"), setting, butteraugli)
            mine = subprocess.run(["djpeg", out], check=True, capture_output=True).stdout
            other = os.path.join(self.work, "out", "%s-twin-%s.jpg" % (image, setting[1]))
            subprocess.run(self.command(encoder.replace("progressive", "baseline"), setting, ppm, other), check=True)
            theirs = subprocess.run(["djpeg", other], check=True, capture_output=True).stdout
            os.remove(other)
            if mine == theirs:
                r.update({k: v for k, v in twin.items() if k != "bytes"})
                r["same_pixels_as_baseline"] = True
                os.remove(out)
                with self.lock:
                    self.cache[key] = r
                return r
        s = subprocess.run([self.ssim, ppm, out], check=True, capture_output=True, text=True)
        r["ssimulacra2"] = float(s.stdout.split()[-1])
        if butteraugli:
            b = subprocess.run([self.butter, ppm, out], check=True, capture_output=True, text=True)
            r["butteraugli"] = float(b.stdout.split("3-norm:")[1].split()[0])
        os.remove(out)
        with self.lock:
            self.cache[key] = r
        return r

    def measure(self, encoder, setting, butteraugli=False, images=None):
        """{image: result} for every image of the set."""
        images = images or self.images
        futures = {i: self.pool.submit(self.measure_one, i, encoder, setting, butteraugli) for i in images}
        result = {i: f.result() for i, f in futures.items()}
        self.save()
        return result

    def today(self, q, butteraugli=False):
        return self.measure("cjpeg", ("quality", q), butteraugli)

    def verdict(self, base, cand, images=None):
        """(passes, bytes ratio, mean difference, worst difference, worst image)
        over images (default: those of cand)."""
        images = images or list(cand)
        n = len(images)
        mean = sum(cand[i]["ssimulacra2"] - base[i]["ssimulacra2"] for i in images) / n
        worst = min(images, key=lambda i: cand[i]["ssimulacra2"] - base[i]["ssimulacra2"])
        wdiff = cand[worst]["ssimulacra2"] - base[worst]["ssimulacra2"]
        ratio = sum(cand[i]["bytes"] for i in images) / sum(base[i]["bytes"] for i in images)
        return (mean >= -MEAN_SLACK and wdiff >= -IMAGE_SLACK, ratio, mean, wdiff, worst)

    def slack(self, base, cand):
        """How far the candidate is above the look's limit (negative: below)."""
        _, _, mean, wdiff, _ = self.verdict(base, cand)
        return min(mean + MEAN_SLACK, wdiff + IMAGE_SLACK)

    def largest_distance(self, encoder, base, guess, images):
        """The largest distance (to 0.02) whose output still meets today's
        look, by regula falsi on the slack (Illinois variant): the scores
        move smoothly with the distance, so it needs about five rounds of
        the whole set where bisection needs eight."""
        f = lambda d: self.slack(base, self.measure(encoder, ("distance", round(d, 3)), images=images))
        lo, hi = round(guess * 0.95, 3), round(guess * 1.05, 3)
        flo, fhi = f(lo), f(hi)
        while flo < 0:
            hi, fhi = lo, flo
            lo = round(lo * 0.85, 3)
            if lo < 0.05:
                raise SystemExit("%s: even distance %.3f falls short" % (encoder, lo))
            flo = f(lo)
        while fhi >= 0:
            lo, flo = hi, fhi
            hi = round(hi * 1.15, 3)
            fhi = f(hi)
        side = 0
        while hi - lo > 0.02:
            d = round(lo + (hi - lo) * flo / (flo - fhi), 3)
            d = min(max(d, lo + 0.004), hi - 0.004)
            fd = f(d)
            if fd >= 0:
                lo, flo = d, fd
                if side == 1:
                    fhi /= 2
                side = 1
            else:
                hi, fhi = d, fd
                if side == -1:
                    flo /= 2
                side = -1
        return round(lo, 3)


MODES = ["baseline", "progressive"]


def encoder_name(mode, adaptive=True):
    return "jpegli-" + mode + ("" if adaptive else "-noaq")


def fill(anchors):
    """Distances for q = 1..100 from the calibrated ones: linear in q between
    them (jpegli's own curve is a straight line in q from 30 to 99, so is
    the quantiser scale between two anchors), and beyond the first and last
    anchor jpegli's own curve scaled to meet that anchor."""
    qs = sorted(anchors)
    out = {}
    for q in range(1, 101):
        if q <= qs[0]:
            d = anchors[qs[0]] * qtd(q) / qtd(qs[0])
        elif q >= qs[-1]:
            d = anchors[qs[-1]] * qtd(q) / qtd(qs[-1])
        else:
            a = max(x for x in qs if x <= q)
            b = min(x for x in qs if x >= q)
            d = anchors[a] if a == b else anchors[a] + (anchors[b] - anchors[a]) * (q - a) / (b - a)
        out[q] = d
    # A higher quality never gets a larger distance; past 25 jpegli's tables
    # are at their coarsest anyway.
    out[1] = min(out[1], 25.0)
    for q in range(2, 101):
        out[q] = min(out[q], out[q - 1])
    return out


def calibrate(bench, args):
    qs = [int(q) for q in args.qualities.split(",")]
    adaptive = args.adaptive == "on"
    anchors = {mode: {} for mode in MODES}
    lines = []
    t0 = time.time()
    for q in qs:
        base = bench.today(q)
        images = bench.reencoded(q)
        for mode in MODES:
            encoder = encoder_name(mode, adaptive)
            done = [x for x in anchors[mode] if x < q]
            guess = anchors[mode][max(done)] * qtd(q) / qtd(max(done)) if done else qtd(q)
            d = bench.largest_distance(encoder, base, guess, images)
            anchors[mode][q] = d
            cand = bench.measure(encoder, ("distance", d), images=images)
            ok, ratio, mean, wdiff, worst = bench.verdict(base, cand)
            lines.append("%3d  %-11s  %6.3f  %2d  %6.3f  %+6.2f  %+6.2f  %s"
                         % (q, mode, d, len(images), ratio, mean, wdiff, worst))
            print(lines[-1], "(%.0f s)" % (time.time() - t0), file=sys.stderr, flush=True)
    tables = {mode: fill(anchors[mode]) for mode in MODES}
    with open(args.table, "w") as f:
        f.write("# DropShrink's -q (1..100) to jpegli's distance (jpegli_set_distance,\n"
                "# adaptive quantisation %s), written by bench/calibrate-jpegli.sh: the\n"
                "# largest distance (fewest bytes) at which, on the photo set of\n"
                "# bench/photos.sh, the mean SSIMULACRA2 is at most %.1f below that of\n"
                "# `cjpeg -quality q -optimize` and no photo more than %.0f below its own.\n"
                "# The rule counts the photos the program re-encodes at q: a JPEG whose\n"
                "# own quality is at or below q is written again losslessly instead.\n"
                "# Measured at q = %s; the rest is\n"
                "# filled linearly between those, and beyond them along jpegli's own\n"
                "# quality curve scaled to the nearest measured point.\n"
                % (args.adaptive, MEAN_SLACK, IMAGE_SLACK, ", ".join(map(str, qs))))
        f.write("#\n# measured: q, mode, distance, photos counted, bytes/today, mean and worst\n"
                "# SSIMULACRA2 difference, worst photo\n")
        for line in lines:
            f.write("#   " + line + "\n")
        f.write("#\n# q\tbaseline\tprogressive\n")
        for q in range(1, 101):
            f.write("%d\t%.3f\t%.3f\n" % (q, tables["baseline"][q], tables["progressive"][q]))
    print("wrote %s" % args.table, file=sys.stderr)


def choices(bench, args):
    """The measurements behind the calibration's choices, at one quality."""
    q = args.quality
    base = bench.today(q)
    images = bench.reencoded(q)
    print("choices at q = %d, %d photos counted (bytes against today's at the same look):"
          % (q, len(images)), flush=True)
    for mode in args.modes.split(","):
        for adaptive in (True, False):
            encoder = encoder_name(mode, adaptive)
            d = bench.largest_distance(encoder, base, qtd(q) * 0.8, images)
            # jpegli_set_quality(Q) is jpegli_set_distance(qtd(Q)): the best Q
            # is the one whose distance is the largest not above d.
            qq = next(x for x in range(1, 101) if qtd(x) <= d)
            aq = "adaptive quantisation " + ("on" if adaptive else "off")
            for label, setting in [("distance %.3f" % d, ("distance", d)),
                                   ("quality %d (distance %.2f)" % (qq, qtd(qq)), ("quality", qq))]:
                cand = bench.measure(encoder, setting, images=images)
                ok, ratio, mean, wdiff, worst = bench.verdict(base, cand)
                print("  %-11s %-26s %-28s %.3f  mean %+.2f  worst %+.2f (%s)"
                      % (mode, aq, label, ratio, mean, wdiff, worst), flush=True)


def load_table(path):
    table = {}
    with open(path) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                q, b, p = line.split()
                table[int(q)] = {"baseline": float(b), "progressive": float(p)}
    return table


def lossless(bench, image):
    """A JPEG photo written again losslessly, as the program will write one at
    or below the quality asked for: `jpegtran -copy none -optimize` (optimal
    Huffman tables, no metadata). Its pixels are the source's own."""
    key = "%s|jpegtran" % image
    if key not in bench.cache:
        src = [os.path.join(bench.photos, n) for n in os.listdir(bench.photos)
               if n.startswith(image + ".")][0]
        out = subprocess.run(["jpegtran", "-copy", "none", "-optimize", src],
                             check=True, capture_output=True).stdout
        bench.cache[key] = {"bytes": len(out), "ssimulacra2": 100.0, "butteraugli": 0.0}
    return bench.cache[key]


def frontier(bench, args):
    q = args.quality
    table = load_table(args.table)[q]
    adaptive = args.adaptive == "on"
    today = bench.today(q, butteraugli=True)
    columns = [("today", "today: cjpeg -quality %d -optimize" % q, today)]
    for mode in MODES:
        columns.append((mode, "jpegli %s, distance %.3f" % (mode, table[mode]),
                        bench.measure(encoder_name(mode, adaptive), ("distance", table[mode]),
                                      butteraugli=True)))
    if args.sharp:
        columns.append(sharp_column(bench, args, today))
    images = bench.images
    again = [i for i in images if i not in bench.reencoded(q)]
    print("%-16s %4s" % ("photo", "own q") + "".join("  %9s %6s %5s" % (c[0][:9], "ssim2", "butt") for c in columns))
    for i in images:
        print("%-16s %4s" % (i[:16], bench.own_quality.get(i, "png"))
              + "".join("  %9d %6.2f %5.3f" % (c[2][i]["bytes"], c[2][i]["ssimulacra2"], c[2][i]["butteraugli"])
                        for c in columns))
    print("\nssim2: SSIMULACRA2 (higher is better); butt: Butteraugli 3-norm (lower is better)")
    limits = {"baseline": (0.75, None), "progressive": (0.72, 0.70)}

    def rows(title, cols, images=images):
        print("\n" + title)
        print("| encoder | bytes / today | SSIMULACRA2 mean (diff) | worst photo diff | Butteraugli / today | limit | verdict |")
        print("| --- | --- | --- | --- | --- | --- | --- |")
        n = len(images)
        tb = sum(cols[0][2][i]["butteraugli"] for i in images) / n
        for label, name, col in cols:
            ok, ratio, mean, wdiff, worst = bench.verdict(cols[0][2], col, images)
            sm = sum(col[i]["ssimulacra2"] for i in images) / n
            bm = sum(col[i]["butteraugli"] for i in images) / n
            lim = limits.get(label)
            if label == "today":
                limit = verdict = ""
            elif lim is None:
                limit, verdict = "", "look met" if ok else "look NOT met"
            else:
                limit = "<= %.2f" % lim[0] + (", goal %.2f" % lim[1] if lim[1] else "")
                verdict = "met" if ok and ratio <= lim[0] else "NOT met"
                if verdict == "met" and lim[1]:
                    verdict += ", goal " + ("met" if ratio <= lim[1] else "not met")
            print("| %s | %.3f | %.2f (%+.2f) | %+.2f (%s) | %.3f | %s | %s |"
                  % (name, ratio, sm, mean, wdiff, worst, bm / tb, limit, verdict))

    rows("All %d photos re-encoded:" % len(images), columns)
    if again:
        rows("The %d photos the program re-encodes at q = %d (those the calibration counts):"
             % (len(images) - len(again), q), columns, bench.reencoded(q))
        # The look rule counts the re-encoded photos; the others are exact.
        plan = [(label, name, {i: (lossless(bench, i) if i in again and label != "today" else c[i])
                               for i in images}) for label, name, c in columns]
        rows("As the program will convert them: %s (own quality at or below %d) written again "
             "losslessly, the other %d re-encoded:" % (", ".join(again), q, len(images) - len(again)), plan)
        bench.save()
    print("\nlook: mean SSIMULACRA2 at most %.1f below today's, no photo more than %.0f below its own"
          % (MEAN_SLACK, IMAGE_SLACK))


PROGRAM_MODES = [("default", []), ("progressive", ["--progressive"]),
                 ("libjpeg-turbo", ["--encoder", "libjpeg-turbo"])]


def program_reference(bench, args, image):
    """The pixels the program hands its encoder for a photo (decode_dump -w:
    upright, in sRGB where the photo has a profile), which its outputs are
    scored against; for a photo without a profile, djpeg's or pngtopnm's."""
    ppm = os.path.join(bench.work, "ref", image + "-writer.ppm")
    if not os.path.exists(ppm):
        subprocess.run([args.dump, photo_path(bench, image), "-w", "-o", ppm + ".tmp"], check=True,
                       capture_output=True)
        os.replace(ppm + ".tmp", ppm)
    return ppm


def photo_path(bench, image):
    return [os.path.join(bench.photos, n) for n in os.listdir(bench.photos)
            if n.startswith(image + ".")][0]


def program_column(bench, args, mode, flags):
    """DropShrink itself on each photo's own file at q 75, as a user runs it:
    {image: result}, with whether it wrote the photo losslessly."""
    with open(args.program, "rb") as f:
        program_id = hashlib.sha256(f.read()).hexdigest()[:12]

    def one(image):
        key = "%s|program-%s|%s" % (image, mode, program_id)
        with bench.lock:
            hit = bench.cache.get(key)
        if hit:
            return hit
        out = os.path.join(bench.work, "out", "program-%s-%s" % (mode, image))
        os.makedirs(out, exist_ok=True)
        run = subprocess.run([args.program, "-j", "1", "-o", out] + flags + [photo_path(bench, image)],
                             check=True, capture_output=True, text=True)
        target = [os.path.join(out, n) for n in os.listdir(out) if n.endswith(".jpg")][0]
        ref = program_reference(bench, args, image)
        r = {"bytes": os.path.getsize(target), "lossless": ", lossless)" in run.stdout}
        s = subprocess.run([bench.ssim, ref, target], check=True, capture_output=True, text=True)
        r["ssimulacra2"] = float(s.stdout.split()[-1])
        b = subprocess.run([bench.butter, ref, target], check=True, capture_output=True, text=True)
        r["butteraugli"] = float(b.stdout.split("3-norm:")[1].split()[0])
        os.remove(target)
        with bench.lock:
            bench.cache[key] = r
        return r

    futures = {i: bench.pool.submit(one, i) for i in bench.images}
    result = {i: f.result() for i, f in futures.items()}
    bench.save()
    return result


def program(bench, args):
    """The table of the program itself: its default (jpegli, baseline), with
    --progressive and with --encoder libjpeg-turbo (today's output), each
    photo converted from its own file; totals against libjpeg-turbo's."""
    columns = [(mode, program_column(bench, args, mode, flags)) for mode, flags in PROGRAM_MODES]
    base = dict(columns)["libjpeg-turbo"]
    print("\nDropShrink itself at q 75 on each photo's own file (L: written losslessly), "
          "scored against the pixels it encodes:")
    print("%-16s %4s" % ("photo", "own q") +
          "".join("  %13s %6s %5s" % (c[0][:13], "ssim2", "butt") for c in columns))
    for i in bench.images:
        print("%-16s %4s" % (i[:16], bench.own_quality.get(i, "png")) +
              "".join("  %11d %s %6.2f %5.3f" % (c[1][i]["bytes"], "L" if c[1][i]["lossless"] else " ",
                                                c[1][i]["ssimulacra2"], c[1][i]["butteraugli"])
                      for c in columns))
    limits = {"default": (0.75, None), "progressive": (0.72, 0.70)}
    n = len(bench.images)
    print("\n| dropshrink | bytes / libjpeg-turbo's | SSIMULACRA2 mean (diff) | worst photo diff "
          "| Butteraugli / libjpeg-turbo's | limit | verdict |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    tb = sum(base[i]["butteraugli"] for i in bench.images) / n
    for mode, col in columns:
        ok, ratio, mean, wdiff, worst = bench.verdict(base, col, bench.images)
        sm = sum(col[i]["ssimulacra2"] for i in bench.images) / n
        bm = sum(col[i]["butteraugli"] for i in bench.images) / n
        if mode == "libjpeg-turbo":
            limit = verdict = ""
        else:
            lim = limits[mode]
            limit = "<= %.2f" % lim[0] + (", goal %.2f" % lim[1] if lim[1] else "")
            verdict = ("met" if ratio <= lim[0] else "NOT met") + ", look " + ("met" if ok else "NOT met")
        label = "--encoder libjpeg-turbo" if mode == "libjpeg-turbo" else (
            "default" if mode == "default" else "--progressive")
        print("| %s | %.3f | %.2f (%+.2f) | %+.2f (%s) | %.3f | %s | %s |"
              % (label, ratio, sm, mean, wdiff, worst, bm / tb, limit, verdict))
    total = {mode: sum(col[i]["bytes"] for i in bench.images) for mode, col in columns}
    print("\ntotal bytes: " + ", ".join("%s %d" % (m, b) for m, b in total.items()))


def sharp_column(bench, args, today):
    """mozjpeg through sharp at one quality for the whole set: the lowest
    that meets today's look by the same rule as jpegli's calibration, over
    the same photos."""
    def run_one(i, sq, butteraugli):
        key = "%s|sharp|%d" % (i, sq)
        with bench.lock:
            hit = bench.cache.get(key)
        if hit and (not butteraugli or "butteraugli" in hit):
            return hit
        ppm = os.path.join(bench.work, "ref", i + ".ppm")
        out = os.path.join(bench.work, "out", "%s-sharp-%d.jpg" % (i, sq))
        subprocess.run(["node", args.sharp, ppm, out, str(sq)], check=True)
        r = {"bytes": os.path.getsize(out)}
        s = subprocess.run([bench.ssim, ppm, out], check=True, capture_output=True, text=True)
        r["ssimulacra2"] = float(s.stdout.split()[-1])
        if butteraugli:
            b = subprocess.run([bench.butter, ppm, out], check=True, capture_output=True, text=True)
            r["butteraugli"] = float(b.stdout.split("3-norm:")[1].split()[0])
        os.remove(out)
        with bench.lock:
            bench.cache[key] = r
        return r

    # Butteraugli only for the quality found: the search goes by SSIMULACRA2.
    def run(sq, butteraugli=False):
        futures = {i: bench.pool.submit(run_one, i, sq, butteraugli) for i in bench.images}
        result = {i: f.result() for i, f in futures.items()}
        bench.save()
        return result

    images = bench.reencoded(args.quality)
    lo, hi = 1, 100
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if bench.verdict(today, run(mid), images)[0]:
            hi = mid
        else:
            lo = mid
    return ("sharp", "mozjpeg (sharp), quality %d for the set" % hi, run(hi, True))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("command", choices=["calibrate", "choices", "frontier", "program"])
    p.add_argument("--photos", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--tools", required=True)
    p.add_argument("--metrics", required=True)
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--table")
    p.add_argument("--qualities", default="50,55,60,65,70,75,80,85,90,95")
    p.add_argument("--quality", type=int, default=75)
    p.add_argument("--sharp")
    p.add_argument("--program", help="the dropshrink command line")
    p.add_argument("--dump", help="decode_dump, for the pixels the program encodes")
    p.add_argument("--adaptive", choices=["on", "off"], default="on")
    p.add_argument("--modes", default="baseline,progressive")
    args = p.parse_args()
    bench = Bench(args.photos, args.work, args.tools, args.metrics, args.jobs)
    {"calibrate": calibrate, "choices": choices, "frontier": frontier,
     "program": program}[args.command](bench, args)


if __name__ == "__main__":
    main()
