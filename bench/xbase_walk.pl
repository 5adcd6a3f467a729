# The ordered walk of the reference workload by Perl's XBase (read-only):
# a tag of a compound index our engine wrote, top to end, reading FLDRUID
# of each record. Usage: perl xbase_walk.pl TABLE.dbf INDEX.cdx TAG
# Prints "records seconds"; ends with 1 when a record's FLDRUID is missing.
use strict;
use warnings;
use Time::HiRes qw(time);
use XBase;

my ($dbf, $cdx, $tag) = @ARGV;
my $table = XBase->new($dbf) or die XBase->errstr;
my $start = time;
my $cursor = $table->prepare_select_with_index([$cdx, $tag, "C"], "FLDRUID") or die $table->errstr;
my ($count, $sum) = (0, 0);
while (my ($uid) = $cursor->fetch) {
    die "no FLDRUID\n" unless defined $uid;
    $sum += $uid;
    ++$count;
}
my $seconds = time - $start;
$table->close;
print "$count $seconds\n";
