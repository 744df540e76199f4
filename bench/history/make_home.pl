#!/usr/bin/perl
# Writes a synthetic Codex home for the history benchmarks: session files of the real shape (the
# recorded first line with a fresh id, then recorded event lines up to the size asked for) and a
# `state_5.sqlite` with Codex's own `threads` schema holding the rows asked for.
#
# Each file is exactly BYTES_PER_FILE long: the last line is a filler event of the length that
# is missing. The recorded first line's instructions were shortened when it was recorded; they are
# given back their real length (a first line of about 19 KB, as Codex writes it) wherever that
# takes at most half the file, else the shortened line is kept.
#
#   make_home.pl HOME FILES BYTES_PER_FILE ROWS
use strict;
use warnings;
use File::Path qw(make_path);
use File::Basename qw(dirname);

my ($home, $files, $bytes, $rows) = @ARGV;
die "usage: make_home.pl HOME FILES BYTES_PER_FILE ROWS\n" unless defined $rows;
my $fixtures = dirname(__FILE__) . "/../../tests/fixtures/codex";

open(my $in, '<:raw', "$fixtures/session_exec_openai.jsonl") or die "fixture: $!";
my $first = <$in>;
my $events = do { local $/; <$in> };
close $in;
chomp $first;

# The real length of the instructions text, as the recording noted it.
if ($first =~ /\.\.\.\[probe: truncated, (\d+) chars total\]/) {
  my $total = $1;
  my ($text) = $first =~ /"base_instructions":\{"text":"(.*?)\.\.\.\[probe: truncated/;
  my $filler = $text;
  $filler .= ' ' . $text while length($filler) < $total;
  $filler = substr($filler, 0, $total);
  $filler =~ s/\\+$//;  # never end in half an escape
  (my $long = $first) =~ s/\Q$text\E\.\.\.\[probe: truncated, \d+ chars total\]/$filler/;
  $first = $long if 2 * (length($long) + 1) <= $bytes;
}

# The body is the recorded event lines repeated and cut at a line end, then a filler line to the
# exact size asked for; the same for every file.
my $filler_head = '{"timestamp":"2026-12-15T04:20:29.000Z","type":"event_msg","payload":{"type":"agent_reasoning","text":"';
my $filler_tail = "\"}}\n";
my $room = $bytes - length($first) - 1;
die "BYTES_PER_FILE too small for a first line of " . length($first) . " bytes\n"
  if $files > 0 && $room < length($filler_head) + length($filler_tail);
my $body = '';
$body .= $events while $files > 0 && length($body) < $room;
my $cut = rindex($body, "\n", $room - length($filler_head) - length($filler_tail) - 1);
$body = $cut >= 0 ? substr($body, 0, $cut + 1) : '';
$body .= $filler_head . ('x' x ($room - length($body) - length($filler_head) - length($filler_tail)))
  . $filler_tail if $files > 0;

for my $n (0 .. $files - 1) {
  my $day = sprintf('%02d', 1 + $n % 28);
  my $id = sprintf('01a277ee-2d8f-7492-9a45-%012d', $n);
  (my $line = $first) =~ s/01a277ee-2d8f-7492-9a45-7fb12575e179/$id/g;
  my $dir = "$home/sessions/2026/12/$day";
  make_path($dir);
  open(my $out, '>:raw', "$dir/rollout-2026-12-$day" . "T04-20-27-$id.jsonl") or die "$dir: $!";
  print $out $line, "\n", $body;
  close $out or die "write: $!";
}

if ($rows > 0) {
  make_path($home);
  open(my $sql, '|-', 'sqlite3', "$home/state_5.sqlite") or die "sqlite3: $!";
  print $sql ".output /dev/null\nPRAGMA journal_mode=WAL;\n.output stdout\n";
  open(my $schema, '<', "$fixtures/threads_schema.sql") or die "schema: $!";
  my $ddl = do { local $/; <$schema> };
  # The table first, its indexes and triggers after the rows: building an index once is much
  # faster than growing twenty of them row by row. The columns the triggers would fill are set.
  my $split = index($ddl, 'CREATE INDEX');
  print $sql substr($ddl, 0, $split);
  print $sql <<"SQL";
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $rows)
INSERT INTO threads (id, rollout_path, created_at, updated_at, created_at_ms, updated_at_ms,
  recency_at, recency_at_ms, source, model_provider, cwd, title, sandbox_policy, approval_mode,
  cli_version, first_user_message, model, preview)
SELECT printf('01a277ee-2d8f-7492-9a45-%012d', i),
  printf('/home/user/.codex/sessions/2026/12/%02d/rollout-2026-12-15T04-20-27-%012d.jsonl', i % 28, i),
  1797308427 + i, 1797308427 + i, (1797308427 + i) * 1000, (1797308427 + i) * 1000,
  1797308427 + i, (1797308427 + i) * 1000, 'cli',
  CASE i % 4 WHEN 3 THEN 'corvane' ELSE 'openai' END,
  '/home/user/project', printf('Refactor the parser, step %d', i), 'workspace-write', 'on-request',
  '0.177.3', 'Please look at the parser and make the error messages clearer for the user.',
  CASE i % 5 WHEN 0 THEN 'gpt-6.3-astra' WHEN 1 THEN 'openai::gpt-5.6-terra' ELSE 'gpt-4o' END,
  'Please look at the parser and make the error messages clearer for the user.'
FROM n;
COMMIT;
SQL
  print $sql substr($ddl, $split);
  close $sql or die "sqlite3 failed\n";
}
