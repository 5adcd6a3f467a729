# Reads a table we wrote with Perl's XBase module.
use strict;
use warnings;
use XBase;

my $table = XBase->new($ARGV[0]) or die XBase->errstr;
die "want 3 records\n" unless $table->last_record == 2;
my ($deleted, $name, $qty, $born, $ok, $body) = $table->get_record(0);
die "name '$name'\n" unless $name eq "alice";
die "qty '$qty'\n" unless $qty == 12.5;
die "born '$born'\n" unless $born eq "20240229";
die "memo '$body'\n" unless $body eq "first memo value";
($deleted) = $table->get_record(1);
die "record 2 should be deleted\n" unless $deleted;
my @third = $table->get_record(2);
die "long memo\n" unless $third[5] =~ /^line 1;line 2;/ && $third[5] =~ /line 40;$/;
$table->close;
