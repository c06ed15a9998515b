// The soak's figures as Markdown tables, to read in a log or paste into a note.

const fixed = (n, digits = 1) =>
  n === null || n === undefined ? "-" : Number(n).toFixed(digits);

// The processes worth a row: the windows and their WebKit processes, and whatever else was watched
// for most of the run after the warm-up.
function rows(figures) {
  const longest = Math.max(0, ...figures.map((f) => f.watchedMinutes));
  return figures
    .filter(
      (f) =>
        ["window", "web", "network"].includes(f.role) ||
        f.watchedMinutes >= longest / 2,
    )
    .sort(
      (a, b) =>
        a.role.localeCompare(b.role) || b.watchedMinutes - a.watchedMinutes,
    );
}

export function printReport(report, minTrendMinutes) {
  const out = [];
  out.push(
    `## Soak: ${report.minutes} min, seed ${report.seed}, warm-up ${fixed(report.warmUpMinutes)} min`,
  );
  out.push(`program: ${report.program}`, "");
  out.push(
    "| process | pid | watched min | PSS MiB start → end | slope MiB/h | descriptors | threads |",
  );
  out.push("|---|---|---|---|---|---|---|");
  for (const f of rows(report.figures)) {
    const slope =
      f.watchedMinutes >= minTrendMinutes
        ? fixed(f.slopeMiBPerHour)
        : `(${fixed(f.slopeMiBPerHour)})`;
    out.push(
      `| ${f.role} | ${f.pid} | ${fixed(f.watchedMinutes)} | ${fixed(f.pssStartMiB)} → ${fixed(f.pssEndMiB)} | ${slope} | ${f.fds[0]} → ${f.fds[1]} | ${f.threads[0]} → ${f.threads[1]} |`,
    );
  }
  out.push(
    `(a slope in parentheses: watched for less than ${minTrendMinutes} min, so neither it nor the counts are judged)`,
    "",
  );
  const c = report.cheapCommand;
  out.push(
    `cheap command (build_info): ${c.answers} answers, median ${fixed(c.medianMs)} ms, slowest ${fixed(c.maxMs)} ms, ${c.slowerThan100ms} slower than 100 ms`,
  );
  const n = report.processCounts;
  if (n)
    out.push(
      `processes under the windows: ${n.afterWarmUp} after the warm-up, ${n.atEnd} at the end, ${n.most} at most`,
    );
  out.push(
    `unanswered requests: ${report.unanswered.length}${report.unanswered.map((u) => `\n  ${u}`).join("")}`,
  );
  out.push(
    `processes left behind: ${report.leftBehind.length}${report.leftBehind.map((l) => `\n  ${l.pid} ${l.command} (after ${l.after})`).join("")}`,
  );
  out.push(
    `zombies: ${report.zombies.atEnd} at the end, ${report.zombies.lingering} not reaped within a sample`,
    "",
  );
  out.push("| fault | at | recovered | recovery s | what happened |");
  out.push("|---|---|---|---|---|");
  for (const f of report.faults)
    out.push(
      `| ${f.name} | ${f.at} | ${f.recovered ? "yes" : "NO"} | ${fixed(f.recoveryMs === null ? null : f.recoveryMs / 1000)} | ${f.detail} |`,
    );
  out.push("", "| step | runs | errors | last error |", "|---|---|---|---|");
  for (const [name, s] of Object.entries(report.steps))
    out.push(
      `| ${name} | ${s.count} | ${s.errors?.count ?? 0} | ${s.errors?.last ?? ""} |`,
    );
  out.push("");
  return `${out.join("\n")}\n`;
}
