# Turns a manual page source (docs/man/*.md) into roff for man(1).
#
# The source is a small part of Markdown:
#   % NAME SECTION          the title line (first line)
#   # HEADING               a section;  ## HEADING a subsection
#   text lines              a paragraph; a blank line ends it
#   TERM                    a tagged paragraph: the term alone on a line,
#   : TEXT                  the text after ": " (more lines may follow)
#       code                four spaces: an example, shown as it stands
#   **bold**  *italic*  `literal` (bold)
#   @OPTIONS@               every option of the program's --help (the file
#                           in -v help=FILE), with its environment variable
#   @ENVIRONMENT@           every HOPGATE_ variable of that --help
#
# Variables: help (the --help output, may be empty), version, date.

function esc(s) {
  gsub(/\\/, "\\e", s)
  gsub(/-/, "\\-", s)
  return s
}

# Inline marks to fonts, on text already escaped.
function inline(s, out, font, mark, i, rest) {
  out = ""
  while (match(s, /\*\*|\*|`/)) {
    mark = substr(s, RSTART, RLENGTH)
    out = out substr(s, 1, RSTART - 1)
    rest = substr(s, RSTART + RLENGTH)
    i = index(rest, mark)
    if (i == 0) { out = out mark; s = rest; continue }
    font = mark == "*" ? "\\fI" : "\\fB"
    out = out font substr(rest, 1, i - 1) "\\fR"
    s = substr(rest, i + length(mark))
  }
  return out s
}

function text(s) {
  s = inline(esc(s))
  if (s ~ /^[.']/) s = "\\&" s
  return s
}

function trim(s) {
  sub(/^[ \t]+/, "", s)
  sub(/[ \t]+$/, "", s)
  return s
}

# The entries of the --help output: "  -x, --name VALUE   text" with the text
# from column 31 on and continued on lines indented by 30.
function read_help(   line, n, left) {
  n = 0
  if (help == "") return
  while ((getline line < help) > 0) {
    if (line ~ /^  -/) {
      n++
      if (length(line) > 30 && substr(line, 29, 2) == "  ") {
        left = substr(line, 3, 28)
        opt_text[n] = trim(substr(line, 31))
      } else {
        left = substr(line, 3)
        opt_text[n] = ""
      }
      opt_left[n] = trim(left)
    } else if (n > 0 && line ~ /^                              [^ ]/) {
      opt_text[n] = trim(opt_text[n] " " trim(line))
    }
  }
  close(help)
  options = n
  for (i = 1; i <= n; i++) {
    opt_env[i] = ""
    if (match(opt_text[i], /\[HOPGATE_[A-Z_]+\]$/)) {
      opt_env[i] = substr(opt_text[i], RSTART + 1, RLENGTH - 2)
      opt_text[i] = trim(substr(opt_text[i], 1, RSTART - 1))
    }
  }
}

# An option's left column: the names bold, the value italic.
function option_tag(left, parts, k, n, out, word) {
  n = split(left, parts, " ")
  out = ""
  for (k = 1; k <= n; k++) {
    word = esc(parts[k])
    if (parts[k] ~ /^-/) out = out (k > 1 ? " " : "") "\\fB" word "\\fR"
    else out = out " \\fI" word "\\fR"
  }
  return out
}

function emit_options(i) {
  for (i = 1; i <= options; i++) {
    print ".TP"
    print option_tag(opt_left[i])
    s = text(opt_text[i])
    if (opt_env[i] != "") s = s " (environment: \\fB" esc(opt_env[i]) "\\fR)"
    print s
  }
}

function emit_environment(i, name) {
  for (i = 1; i <= options; i++) {
    if (opt_env[i] == "") continue
    split(opt_left[i], name, " ")
    print ".TP"
    print "\\fB" esc(opt_env[i]) "\\fR"
    print "as \\fB" esc(name[1]) "\\fR"
  }
}

BEGIN { read_help() }

{ lines[NR] = $0 }

END {
  in_code = 0
  for (i = 1; i <= NR; i++) {
    line = lines[i]
    if (i == 1 && line ~ /^% /) {
      split(substr(line, 3), title, " ")
      printf ".TH %s %s \"%s\" \"Hopgate %s\" \"Hopgate Manual\"\n", toupper(esc(title[1])), title[2], date, version
      # Options and variable names stay whole: no hyphenation, ragged right.
      print ".nh"
      print ".ad l"
      continue
    }
    if (line ~ /^    / && !in_par) {
      if (!in_code) { print ".PP"; print ".RS 4"; print ".nf"; in_code = 1 }
      code = esc(substr(line, 5))
      if (code ~ /^[.']/) code = "\\&" code
      print code
      continue
    }
    if (in_code) { print ".fi"; print ".RE"; in_code = 0 }
    if (line ~ /^## /) { print ".SS " text(substr(line, 4)); in_par = 0; continue }
    if (line ~ /^# /) { print ".SH " text(substr(line, 3)); in_par = 0; continue }
    if (line == "@OPTIONS@") { emit_options(); in_par = 0; continue }
    if (line == "@ENVIRONMENT@") { emit_environment(); in_par = 0; continue }
    if (line ~ /^[ \t]*$/) { in_par = 0; continue }
    if (i < NR && lines[i + 1] ~ /^: /) {
      print ".TP"
      print text(line)
      lines[i + 1] = substr(lines[i + 1], 3)
      in_par = 1
      continue
    }
    if (!in_par) { print ".PP"; in_par = 1 }
    print text(trim(line))
  }
  if (in_code) { print ".fi"; print ".RE" }
}
